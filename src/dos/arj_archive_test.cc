// The ARJ walk and decoders, checked against archives Debian's arj writes and extracts.
#include "dos/arj_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/archive_crc.h"
#include "dos/archive_oracle.h"
#include "scratch_files.h"

namespace {

// The members the tests pack: empty, one byte, a dictionary's worth and more, and a program.
const struct {
  const char* name;
  std::size_t size;
} SAMPLES[] = {{"EMPTY.TXT", 0}, {"ONE.BIN", 1}, {"SMALL.COM", 3000}, {"LARGE.EXE", 150000}};

void write_samples(const scratch_dir& dir) {
  unsigned seed = 1;
  for (const auto& sample : SAMPLES) write_bytes(dir / sample.name, sample_with_repeats(sample.size, seed++));
}

// Runs arj in `dir` with `arguments`; fails the test when it fails.
void run_arj(const scratch_dir& dir, const std::string& arguments) {
  int status = 0;
  shell_output("cd " + shell_quoted(dir.path) + " && arj " + arguments + " >/dev/null 2>&1", &status);
  ASSERT_EQ(0, status) << "arj " << arguments;
}

walk_result walk_archive(const byte_vector& archive, bool self_extractor) {
  const byte_source source = memory_source(archive);
  walk_cursor cursor;
  if (!ARJ_FORMAT.start(source, self_extractor, cursor)) return walk_result{{}, MEMBER_BROKEN};
  return walk_members(ARJ_FORMAT, source, cursor);
}

TEST(ArjArchive, EveryMethodGivesTheBytesArjExtracts) {
  const struct {
    const char* options;
    int method;
  } cases[] = {{"-m0", 0}, {"-m1", 1}, {"-m2", 2}, {"-m3", 3}, {"-m4", 4},
               // ARJ 3's larger dictionary: matches from further back than 26624 bytes.
               {"-m1 -jh65535", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const int method = c.method;
    scratch_dir dir;
    write_samples(dir);
    std::string names;
    for (const auto& sample : SAMPLES) names += std::string(" ") + sample.name;
    run_arj(dir, std::string("a -y ") + c.options + " A.ARJ" + names);
    make_dir(dir / "out");
    run_arj(dir, "e -y A.ARJ out/");
    const byte_vector archive = file_bytes(dir / "A.ARJ");
    const byte_source source = memory_source(archive);
    const walk_result walk = walk_archive(archive, false);
    EXPECT_EQ(MEMBER_END, walk.last);
    ASSERT_EQ(std::size(SAMPLES), walk.members.size());
    for (std::size_t i = 0; i < walk.members.size(); ++i) {
      const packed_member& member = walk.members[i];
      SCOPED_TRACE(member.path);
      EXPECT_EQ(SAMPLES[i].name, member.path);
      EXPECT_TRUE(member.regular);
      EXPECT_FALSE(member.unreadable);
      if (SAMPLES[i].size > 1000) {
        EXPECT_EQ(method, member.method);
      }
      const byte_vector extracted = file_bytes(dir / (std::string("out/") + SAMPLES[i].name));
      byte_vector out;
      EXPECT_EQ(DECODE_OK, decode_member(ARJ_FORMAT, source, member, 1 << 30, out));
      EXPECT_EQ(extracted, out);
      // Stopped at a limit, the bytes are the first of the whole.
      for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{26625}}) {
        const std::size_t kept = std::min(limit, extracted.size());
        EXPECT_EQ(DECODE_OK, decode_member(ARJ_FORMAT, source, member, limit, out));
        EXPECT_EQ(byte_vector(extracted.begin(), extracted.begin() + static_cast<long>(kept)), out);
      }
    }
  }
}

TEST(ArjArchive, DamagedDataIsToldAndReadOnSafely) {
  for (int method = 1; method <= 4; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    scratch_dir dir;
    write_samples(dir);
    run_arj(dir, "a -y -m" + std::to_string(method) + " A.ARJ LARGE.EXE");
    const byte_vector archive = file_bytes(dir / "A.ARJ");
    const walk_result walk = walk_archive(archive, false);
    ASSERT_EQ(1u, walk.members.size());
    const packed_member& member = walk.members[0];
    byte_vector packed(archive.begin() + static_cast<long>(member.data_offset),
                       archive.begin() + static_cast<long>(member.data_offset + member.packed_size));
    byte_vector out;
    // Cut short anywhere, or with a byte changed, the stream is damaged; the bytes made before
    // stay within the member's size.
    std::vector<std::size_t> cuts = {packed.size() - 1};  // the last byte holds the last bits
    for (std::size_t cut = 0; cut < packed.size(); cut += packed.size() / 23 + 1) cuts.push_back(cut);
    for (std::size_t cut : cuts) {
      EXPECT_EQ(DECODE_DAMAGED, ARJ_FORMAT.decode(member, std::span(packed.data(), cut), 1 << 30, out)) << cut;
      EXPECT_LE(out.size(), member.size);
    }
    for (std::size_t at = 0; at < packed.size(); at += packed.size() / 7 + 1) {
      byte_vector changed = packed;
      changed[at] ^= 0x5A;
      EXPECT_EQ(DECODE_DAMAGED, ARJ_FORMAT.decode(member, changed, 1 << 30, out)) << at;
      EXPECT_LE(out.size(), member.size);
    }
  }
}

TEST(ArjArchive, HeaderChecksStopTheWalk) {
  scratch_dir dir;
  write_samples(dir);
  run_arj(dir, "a -y -m1 A.ARJ SMALL.COM ONE.BIN");
  const byte_vector archive = file_bytes(dir / "A.ARJ");
  const walk_result whole = walk_archive(archive, false);
  ASSERT_EQ(2u, whole.members.size());
  // The second local header starts where the first member's data ends.
  const std::size_t second = whole.members[0].data_offset + whole.members[0].packed_size;
  const struct {
    const char* what;
    std::size_t at;  // the byte changed, or the length kept when `cut`
    bool cut;
    bool starts;
    std::size_t members;
    member_step last;
  } cases[] = {
      {"main header signature", 0, false, false, 0, MEMBER_BROKEN},
      {"main header CRC", 10, false, false, 0, MEMBER_BROKEN},
      {"second header's name", second + 4 + 30, false, true, 1, MEMBER_BROKEN},
      {"second header's signature", second + 1, false, true, 1, MEMBER_BROKEN},
      {"cut inside the second header", second + 20, true, true, 1, MEMBER_BROKEN},
      {"cut before the end mark", archive.size() - 4, true, true, 2, MEMBER_END},
      {"cut inside the end mark", archive.size() - 2, true, true, 2, MEMBER_BROKEN},
      {"cut inside the main header", 20, true, false, 0, MEMBER_BROKEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    byte_vector changed = archive;
    if (c.cut) {
      changed.resize(c.at);
    } else {
      changed[c.at] ^= 0x01;
    }
    const byte_source source = memory_source(changed);
    walk_cursor cursor;
    ASSERT_EQ(c.starts, ARJ_FORMAT.start(source, false, cursor));
    if (!c.starts) continue;
    const walk_result walk = walk_members(ARJ_FORMAT, source, cursor);
    EXPECT_EQ(c.members, walk.members.size());
    EXPECT_EQ(c.last, walk.last);
  }
}

// Cut at every length, the walk ends, on the members whose headers are whole.
TEST(ArjArchive, CutArchivesEndTheWalk) {
  scratch_dir dir;
  write_samples(dir);
  run_arj(dir, "a -y -m4 A.ARJ ONE.BIN EMPTY.TXT");
  const byte_vector archive = file_bytes(dir / "A.ARJ");
  // Cut right after the main header or a member's data, only the end mark is lost: the walk
  // ends there.
  walk_cursor after_main;
  ASSERT_TRUE(ARJ_FORMAT.start(memory_source(archive), false, after_main));
  std::vector<std::size_t> ends = {archive.size(), after_main.next};
  for (const packed_member& member : walk_archive(archive, false).members) ends.push_back(member.data_offset + member.packed_size);
  for (std::size_t cut = 0; cut <= archive.size(); ++cut) {
    SCOPED_TRACE(cut);
    const byte_vector part(archive.begin(), archive.begin() + static_cast<long>(cut));
    const walk_result walk = walk_archive(part, cut % 2 == 0);
    EXPECT_LE(walk.members.size(), 2u);
    const bool at_end = std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(at_end ? MEMBER_END : MEMBER_BROKEN, walk.last);
    for (const packed_member& member : walk.members) {
      byte_vector out;
      decode_member(ARJ_FORMAT, memory_source(part), member, 1 << 20, out);
      EXPECT_LE(out.size(), 1u);
    }
  }
}

TEST(ArjArchive, EncryptedAndMultiVolumeMembersAreNotDecoded) {
  scratch_dir dir;
  write_samples(dir);
  run_arj(dir, "a -y -gsecret E.ARJ SMALL.COM");
  run_arj(dir, "a -y -m0 -v60K V.ARJ LARGE.EXE");
  const struct {
    const char* archive;
    const char* why;
  } cases[] = {{"E.ARJ", "encrypted member"},
               {"V.ARJ", "member continued in another volume"},
               {"V.A01", "member continued in another volume"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const walk_result walk = walk_archive(file_bytes(dir / c.archive), false);
    ASSERT_EQ(1u, walk.members.size());
    EXPECT_TRUE(walk.members[0].unreadable);
    EXPECT_EQ(c.why, walk.members[0].why);
  }
}

TEST(ArjArchive, SelfExtractorsArchiveIsFoundAfterItsStub) {
  scratch_dir dir;
  write_samples(dir);
  run_arj(dir, "a -y -m2 A.ARJ SMALL.COM");
  run_arj(dir, "a -y -je -m2 S SMALL.COM");
  const byte_vector archive = file_bytes(dir / "A.ARJ");
  // A DOS stub holding a signature that is not a header, then the archive.
  byte_vector stub(20000, 0x90);
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[5000] = 0x60;
  stub[5001] = 0xEA;
  stub[5002] = 40;
  byte_vector sfx = stub;
  sfx.insert(sfx.end(), archive.begin(), archive.end());
  // Debian's arj writes a self-extractor with a stub of its own host's.
  const byte_vector own_sfx = file_bytes(dir / "S");
  const byte_vector small = file_bytes(dir / "SMALL.COM");
  for (const byte_vector* file : {static_cast<const byte_vector*>(&sfx), &own_sfx}) {
    const walk_result walk = walk_archive(*file, true);
    ASSERT_EQ(1u, walk.members.size());
    byte_vector out;
    EXPECT_EQ(DECODE_OK, decode_member(ARJ_FORMAT, memory_source(*file), walk.members[0], 1 << 30, out));
    EXPECT_EQ(small, out);
    EXPECT_TRUE(walk_archive(*file, false).members.empty());
  }
  // Past the searched stretch the archive is not looked for.
  byte_vector far(ARJ_SFX_SEARCH, 0);
  far.insert(far.end(), archive.begin(), archive.end());
  EXPECT_TRUE(walk_archive(far, true).members.empty());
}

TEST(ArjMethod4, FieldsOfEveryWidthAndMatchesBeforeTheStart) {
  // A literal 'A' (a length field of no bits: one 0 bit; then 8 bits), then a match of
  // length 3 (a 1-bit length field: 1 0, then 0 -> 1, + 2) from distance 0 (0, then 9 bits):
  // 0 01000001 | 1 0 0 | 0 000000000, 22 bits.
  const byte_vector packed = {0x20, 0xC0, 0x00};
  byte_vector out;
  EXPECT_EQ(DECODE_OK, decode_arj_method4(packed, 4, 100, out));
  EXPECT_EQ(byte_vector({'A', 'A', 'A', 'A'}), out);
  // The same match from distance 5 reaches before the first byte: zeros come.
  const byte_vector far_packed = {0x20, 0xC0, 0x14};
  EXPECT_EQ(DECODE_OK, decode_arj_method4(far_packed, 4, 100, out));
  EXPECT_EQ(byte_vector({'A', 0, 0, 0}), out);
  // The widest fields: a length of 127 + 127 + 2 and a distance of 7680 + 8191, both from
  // all-ones bits, 31 bits a match: two matches of 256 bytes, then the third runs past the
  // data, which is damage and not a read past it.
  const byte_vector ones(8, 0xFF);
  EXPECT_EQ(DECODE_DAMAGED, decode_arj_method4(ones, 1000, 1000, out));
  EXPECT_LE(512u, out.size());
  // One bit more than the data holds is damage.
  EXPECT_EQ(DECODE_DAMAGED, decode_arj_method4(std::span(packed.data(), 2), 4, 100, out));
}

}  // namespace
