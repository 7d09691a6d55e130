// The ZOO walk and decoders, checked against archives of the test writer that unar extracts.
#include "dos/zoo_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/archive_oracle.h"
#include "dos/lzh_archive.h"
#include "dos/zoo_test_encoder.h"
#include "scratch_files.h"

namespace {

// The -lh5- stream jlha makes of `data`, for ZOO's method 2.
byte_vector lh5_stream(const byte_vector& data) {
  scratch_dir dir;
  write_bytes(dir / "m", data);
  int status = 0;
  shell_output("cd " + shell_quoted(dir.path) + " && jlha c0o5 m.lzh m >/dev/null 2>&1", &status);
  EXPECT_EQ(0, status);
  const byte_vector archive = file_bytes(dir / "m.lzh");
  const walk_result walk = walk_members(LZH_FORMAT, memory_source(archive), walk_cursor{0, archive.size(), 0, 0, {}});
  EXPECT_EQ(1u, walk.members.size());
  const packed_member& member = walk.members.at(0);
  return byte_vector(archive.begin() + static_cast<long>(member.data_offset),
                     archive.begin() + static_cast<long>(member.data_offset + member.packed_size));
}

zoo_entry entry(const std::string& name, int method, const byte_vector& data) {
  zoo_entry made;
  made.name = name;
  made.method = method;
  made.data = data;
  made.packed = method == 0 ? data : method == 1 ? encode_zoo_lzw(data) : lh5_stream(data);
  return made;
}

walk_result walk_zoo(const byte_vector& archive, bool self_extractor) {
  const byte_source source = memory_source(archive);
  walk_cursor cursor;
  if (!ZOO_FORMAT.start(source, self_extractor, cursor)) return walk_result{{}, MEMBER_BROKEN};
  return walk_members(ZOO_FORMAT, source, cursor);
}

std::vector<zoo_entry> sample_entries() {
  std::vector<zoo_entry> entries = {
      entry("STORED.COM", 0, sample_with_repeats(700, 1)),
      entry("EMPTY.TXT", 1, {}),
      entry("ONE.BIN", 1, {0x41}),
      // Runs make codes that are not yet in the table; 90000 bytes fill the table and clear it.
      entry("RUNS.BIN", 1, byte_vector(5000, 'a')),
      entry("LARGE.EXE", 1, sample_with_repeats(90000, 2)),
      entry("LH5.EXE", 2, sample_with_repeats(20000, 3)),
      entry("GONE.EXE", 1, sample_with_repeats(100, 4)),
      entry("GAME.EXE", 0, sample_with_repeats(50, 5)),
  };
  entries[0].type = 1;
  entries[6].deleted = true;
  entries[7].long_name = "Long Game Name.exe";
  entries[7].directory = "games/old";
  return entries;
}

TEST(ZooArchive, MembersGiveTheBytesUnarExtracts) {
  const std::vector<zoo_entry> entries = sample_entries();
  const byte_vector archive = zoo_archive(entries);
  scratch_dir dir;
  const std::string path = dir / "A.ZOO";
  write_bytes(path, archive);
  int status = 0;
  shell_output("lsar -t " + shell_quoted(path) + " >/dev/null 2>&1", &status);
  EXPECT_EQ(0, status) << "lsar finds faults in the test archive";
  const walk_result walk = walk_zoo(archive, false);
  EXPECT_EQ(MEMBER_END, walk.last);
  ASSERT_EQ(entries.size() - 1, walk.members.size());  // the deleted one passed over
  std::size_t found = 0;
  for (const zoo_entry& made : entries) {
    if (made.deleted) continue;
    const packed_member& member = walk.members[found++];
    const std::string name = made.long_name.empty() ? made.name : made.directory + "/" + made.long_name;
    SCOPED_TRACE(name);
    EXPECT_EQ(name, member.path);
    EXPECT_EQ(made.method, member.method);
    const byte_vector extracted = shell_output("unar -q -o - " + shell_quoted(path) + " " + shell_quoted(name));
    EXPECT_EQ(made.data, extracted);
    byte_vector out;
    EXPECT_EQ(DECODE_OK, decode_member(ZOO_FORMAT, memory_source(archive), member, 1 << 30, out));
    EXPECT_EQ(made.data, out);
    EXPECT_EQ(DECODE_OK, decode_member(ZOO_FORMAT, memory_source(archive), member, 4099, out));
    EXPECT_EQ(std::min<std::size_t>(4099, made.data.size()), out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), made.data.begin()));
  }
}

TEST(ZooArchive, BrokenChainsStopTheWalk) {
  const std::vector<zoo_entry> entries = {entry("A.EXE", 0, sample_with_repeats(100, 1)), entry("B.EXE", 1, sample_with_repeats(100, 2)),
                                          entry("C.EXE", 0, sample_with_repeats(100, 3))};
  const byte_vector archive = zoo_archive(entries);
  const std::vector<std::size_t> at = zoo_entry_offsets(entries);
  auto put_u32 = [](byte_vector& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const struct {
    const char* what;
    std::size_t offset;  // where a 32-bit value is put
    std::uint32_t value;
    bool starts;
    std::size_t members;
    member_step last;
  } cases[] = {
      {"whole", 0, 0, true, 3, MEMBER_END},
      {"second entry points to itself", at[1] + 6, static_cast<std::uint32_t>(at[1]), true, 1, MEMBER_BROKEN},
      {"third entry points back to the first", at[2] + 6, static_cast<std::uint32_t>(at[0]), true, 2, MEMBER_BROKEN},
      {"second entry's tag", at[1], 0x12345678, true, 1, MEMBER_BROKEN},
      {"next pointer past the end", at[0] + 6, 0x7FFFFFFF, true, 1, MEMBER_BROKEN},
      {"archive header's check", 28, 0, false, 0, MEMBER_BROKEN},
      {"archive header's tag", 20, 0, false, 0, MEMBER_BROKEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    byte_vector changed = archive;
    if (c.offset != 0) put_u32(changed, c.offset, c.value);
    walk_cursor cursor;
    ASSERT_EQ(c.starts, ZOO_FORMAT.start(memory_source(changed), false, cursor));
    if (!c.starts) continue;
    const walk_result walk = walk_members(ZOO_FORMAT, memory_source(changed), cursor);
    EXPECT_EQ(c.members, walk.members.size());
    EXPECT_EQ(c.last, walk.last);
  }
}

// Cut at every length, the walk ends, on the entries that are whole.
TEST(ZooArchive, CutArchivesEndTheWalk) {
  std::vector<zoo_entry> entries = {entry("A.EXE", 1, sample_with_repeats(200, 1)), entry("B.EXE", 0, sample_with_repeats(20, 2))};
  entries[1].long_name = "long name.exe";
  const byte_vector archive = zoo_archive(entries);
  // The closing entry's next pointer is within its first 51 bytes, which is all the walk reads.
  const std::size_t closed = zoo_entry_offsets(entries).back() + 51;
  for (std::size_t cut = 0; cut <= archive.size(); ++cut) {
    SCOPED_TRACE(cut);
    const byte_vector part(archive.begin(), archive.begin() + static_cast<long>(cut));
    const walk_result walk = walk_zoo(part, cut % 2 == 0);
    EXPECT_LE(walk.members.size(), 2u);
    EXPECT_EQ(cut >= closed ? MEMBER_END : MEMBER_BROKEN, walk.last);
    for (const packed_member& member : walk.members) {
      byte_vector out;
      decode_member(ZOO_FORMAT, memory_source(part), member, 1 << 20, out);
      EXPECT_LE(out.size(), 200u);
    }
  }
}

TEST(ZooArchive, SelfExtractorsArchiveIsFoundAfterItsStub) {
  const std::vector<zoo_entry> entries = {entry("GAME.EXE", 1, sample_with_repeats(3000, 6))};
  const byte_vector archive = zoo_archive(entries);
  byte_vector stub(5000, 0xCC);
  stub[0] = 'M';
  stub[1] = 'Z';
  // Offsets as the archive had them, and offsets moved to count from the file's start.
  byte_vector relative = stub;
  relative.insert(relative.end(), archive.begin(), archive.end());
  byte_vector absolute = relative;
  for (std::size_t field : {std::size_t{24}, zoo_entry_offsets(entries)[0] + 6, zoo_entry_offsets(entries)[0] + 10}) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | absolute[stub.size() + field + static_cast<std::size_t>(i)];
    value += static_cast<std::uint32_t>(stub.size());
    for (int i = 0; i < 4; ++i) absolute[stub.size() + field + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // The archive header's own check follows its start pointer.
  const std::uint32_t minus = static_cast<std::uint32_t>(-static_cast<std::int32_t>(42 + stub.size()));
  for (int i = 0; i < 4; ++i) absolute[stub.size() + 28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(minus >> (8 * i));
  for (const byte_vector* file : {&relative, &absolute}) {
    EXPECT_TRUE(walk_zoo(*file, false).members.empty());
    const walk_result walk = walk_zoo(*file, true);
    ASSERT_EQ(1u, walk.members.size());
    byte_vector out;
    EXPECT_EQ(DECODE_OK, decode_member(ZOO_FORMAT, memory_source(*file), walk.members[0], 1 << 30, out));
    EXPECT_EQ(entries[0].data, out);
  }
}

// LZW codes of 9 bits, lowest bit first.
byte_vector nine_bit_codes(const std::vector<unsigned>& codes) {
  byte_vector out;
  std::size_t bit = 0;
  for (unsigned code : codes) {
    for (int i = 0; i < 9; ++i, ++bit) {
      if (bit % 8 == 0) out.push_back(0);
      if (code >> i & 1) out.back() |= static_cast<std::uint8_t>(1 << (bit % 8));
    }
  }
  return out;
}

TEST(ZooLzw, CodesOutsideTheTableAreDamage) {
  const struct {
    const char* what;
    std::vector<unsigned> codes;
    std::size_t size;
    decode_status status;
    byte_vector made;
  } cases[] = {
      {"a string, then the code being made", {256, 'a', 258, 257}, 3, DECODE_OK, {'a', 'a', 'a'}},
      {"a code before any is made", {256, 259, 257}, 3, DECODE_DAMAGED, {}},
      {"a code past the one being made", {256, 'a', 259, 257}, 3, DECODE_DAMAGED, {'a'}},
      {"the code being made right after a clear", {256, 258, 257}, 3, DECODE_DAMAGED, {}},
      {"the end before the size", {256, 'a', 'b', 257}, 3, DECODE_DAMAGED, {'a', 'b'}},
      {"no end after the size", {256, 'a', 'b', 'c'}, 3, DECODE_OK, {'a', 'b', 'c'}},
      {"data ends inside a code", {256, 'a'}, 3, DECODE_DAMAGED, {'a'}},
      {"a clear between strings", {256, 'a', 'b', 256, 258}, 3, DECODE_DAMAGED, {'a', 'b'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    byte_vector out;
    EXPECT_EQ(c.status, decode_zoo_lzw(nine_bit_codes(c.codes), c.size, 100, out));
    EXPECT_EQ(c.made, out);
  }
}

TEST(ZooLzw, DamagedStreamsStayInBounds) {
  const byte_vector data = sample_with_repeats(40000, 8);
  const byte_vector packed = encode_zoo_lzw(data);
  byte_vector out;
  for (std::size_t cut = 0; cut < packed.size(); cut += packed.size() / 17 + 1) {
    EXPECT_EQ(DECODE_DAMAGED, decode_zoo_lzw(std::span(packed.data(), cut), data.size(), 1 << 30, out));
    EXPECT_LE(out.size(), data.size());
  }
  for (std::size_t at = 1; at < packed.size(); at += packed.size() / 13 + 1) {
    byte_vector changed = packed;
    changed[at] ^= 0xFF;
    decode_zoo_lzw(changed, data.size(), 1 << 30, out);
    EXPECT_LE(out.size(), data.size());
  }
}

}  // namespace
