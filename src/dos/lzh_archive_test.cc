// The LZH walk and decoders, checked against archives jlha writes and lhasa's lha extracts,
// and against the test encoders of the methods no Debian program writes.
#include "dos/lzh_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/archive_oracle.h"
#include "dos/lharc_decoders.h"
#include "dos/lz_huffman.h"
#include "dos/lzh_test_encoders.h"
#include "scratch_files.h"

namespace {

// What lhasa's lha extracts of member `name` of the archive `path`. (It shows the names of
// DOS archives in lower case, and the tests' names are lower case so that it finds them.)
byte_vector lha_extracts(const std::string& path, const std::string& name) {
  int status = 0;
  byte_vector out = shell_output("lha pq " + shell_quoted(path) + " " + shell_quoted(name), &status);
  EXPECT_EQ(0, status) << "lha p " << name;
  return out;
}

walk_result walk_from(const byte_vector& archive, std::uint64_t offset = 0) {
  return walk_members(LZH_FORMAT, memory_source(archive), walk_cursor{offset, archive.size(), offset, 0, {}});
}

byte_vector decoded(const byte_vector& archive, const packed_member& member, std::size_t limit = 1 << 30) {
  byte_vector out;
  EXPECT_EQ(DECODE_OK, decode_member(LZH_FORMAT, memory_source(archive), member, limit, out)) << member.path;
  return out;
}

byte_vector archive_of(const std::vector<byte_vector>& members) {
  byte_vector archive;
  for (const byte_vector& member : members) archive.insert(archive.end(), member.begin(), member.end());
  archive.push_back(0);
  return archive;
}

TEST(LzhArchive, JlhaArchivesOfEveryLevelAndMethod) {
  const struct {
    const char* options;  // jlha's: method and header level
    lzh_method method;
  } cases[] = {
      {"0o5", LZH_LH5}, {"1o6", LZH_LH6}, {"2o7", LZH_LH7}, {"1z", LZH_STORED}, {"2o5", LZH_LH5}, {"0o7", LZH_LH7},
  };
  scratch_dir dir;
  const char* const names[] = {"empty.txt", "one.bin", "window.exe", "large.exe"};
  const std::size_t sizes[] = {0, 1, 9000, 140000};
  for (int i = 0; i < 4; ++i) write_bytes(dir / names[i], sample_with_repeats(sizes[i], static_cast<unsigned>(i)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string archive_path = dir / "A.LZH";
    std::remove(archive_path.c_str());
    int status = 0;
    shell_output("cd " + shell_quoted(dir.path) + " && jlha c" + c.options + " A.LZH empty.txt one.bin window.exe large.exe >/dev/null 2>&1",
                 &status);
    ASSERT_EQ(0, status);
    const byte_vector archive = file_bytes(archive_path);
    const walk_result walk = walk_from(archive);
    EXPECT_EQ(MEMBER_END, walk.last);
    ASSERT_EQ(4u, walk.members.size());
    for (int i = 0; i < 4; ++i) {
      const packed_member& member = walk.members[static_cast<std::size_t>(i)];
      EXPECT_EQ(names[i], member.path);
      if (sizes[i] > 1000) {
        EXPECT_EQ(c.method, member.method);
      }
      const byte_vector expected = lha_extracts(archive_path, names[i]);
      EXPECT_EQ(sizes[i], expected.size());
      EXPECT_EQ(expected, decoded(archive, member));
      const byte_vector first = decoded(archive, member, 5000);
      EXPECT_EQ(byte_vector(expected.begin(), expected.begin() + static_cast<long>(std::min<std::size_t>(5000, expected.size()))),
                first);
    }
    // The library reads all of these: the format does not take them.
    walk_cursor cursor;
    EXPECT_FALSE(LZH_FORMAT.start(memory_source(archive), false, cursor));
  }
}

// Level 1 and 2 headers keep the directory in an extended header, its parts split by 0xFF.
TEST(LzhArchive, DirectoriesOfExtendedHeaders) {
  for (const char* level : {"1", "2"}) {
    SCOPED_TRACE(level);
    scratch_dir dir;
    const byte_vector data = sample_with_repeats(2000, 14);
    make_dirs(dir / "sub/deeper");
    write_bytes(dir / "sub/deeper/PROG.EXE", data);
    int status = 0;
    shell_output("cd " + shell_quoted(dir.path) + " && jlha c" + level + "o5 A.LZH sub >/dev/null 2>&1", &status);
    ASSERT_EQ(0, status);
    const byte_vector archive = file_bytes(dir / "A.LZH");
    const walk_result walk = walk_from(archive);
    ASSERT_EQ(3u, walk.members.size());
    // The directories come as -lhd- members of their own.
    const char* const paths[] = {"sub\\", "sub\\deeper\\", "sub\\deeper\\PROG.EXE"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(paths[i], walk.members[i].path);
      EXPECT_EQ(i == 2, walk.members[i].regular);
    }
    EXPECT_EQ(data, lha_extracts(dir / "A.LZH", "sub/deeper/PROG.EXE"));
    EXPECT_EQ(data, decoded(archive, walk.members[2]));
  }
}

// LHA's -lh4- is -lh5- with a 4 KiB window: jlha's -lh5- stream of a file shorter than that
// is one, under the other method id.
TEST(LzhArchive, Lh4GivesTheBytesLhaExtracts) {
  scratch_dir dir;
  const byte_vector data = sample_with_repeats(4000, 12);
  write_bytes(dir / "small.com", data);
  int status = 0;
  shell_output("cd " + shell_quoted(dir.path) + " && jlha c0o5 A.LZH small.com >/dev/null 2>&1", &status);
  ASSERT_EQ(0, status);
  byte_vector archive = file_bytes(dir / "A.LZH");
  const std::string id = "-lh4-";
  std::copy(id.begin(), id.end(), archive.begin() + 2);
  unsigned sum = 0;
  for (std::size_t i = 2; i < archive[0] + 2u; ++i) sum += archive[i];
  archive[1] = static_cast<std::uint8_t>(sum);
  write_bytes(dir / "A.LZH", archive);
  const walk_result walk = walk_from(archive);
  ASSERT_EQ(1u, walk.members.size());
  EXPECT_EQ(LZH_LH4, walk.members[0].method);
  EXPECT_EQ(data, lha_extracts(dir / "A.LZH", "small.com"));
  EXPECT_EQ(data, decoded(archive, walk.members[0]));
}

// Cut at every length, the walk ends, on the members whose headers are whole.
TEST(LzhArchive, CutArchivesEndTheWalk) {
  const byte_vector data = sample_with_repeats(300, 13);
  const byte_vector first = lzh_level0_member("-lh1-", "A.EXE", data, encode_lh1(data));
  const byte_vector archive = archive_of({first, lzh_level0_member("-lz5-", "B.EXE", data, encode_lz5(data))});
  for (std::size_t cut = 0; cut <= archive.size(); ++cut) {
    SCOPED_TRACE(cut);
    const byte_vector part(archive.begin(), archive.begin() + static_cast<long>(cut));
    walk_cursor cursor;
    if (!LZH_FORMAT.start(memory_source(part), false, cursor)) {
      EXPECT_LT(cut, first.size());
      continue;
    }
    const walk_result walk = walk_members(LZH_FORMAT, memory_source(part), cursor);
    EXPECT_LE(walk.members.size(), 2u);
    for (const packed_member& member : walk.members) {
      byte_vector out;
      decode_member(LZH_FORMAT, memory_source(part), member, 1 << 20, out);
      EXPECT_LE(out.size(), data.size());
    }
  }
}

// Members packed by the test encoders, for the methods only LHarc and LArc wrote.
TEST(LzhArchive, OlderMethodsGiveTheBytesLhaExtracts) {
  const struct {
    const char* id;
    byte_vector (*encode)(const byte_vector&);
    lzh_method method;
  } methods[] = {{"-lh1-", encode_lh1, LZH_LH1}, {"-lzs-", encode_lzs, LZH_LZS}, {"-lz5-", encode_lz5, LZH_LZ5}};
  // Runs and text that match the window's first contents, a byte, nothing, and enough to
  // wrap the window and (for -lh1-) to halve the adaptive code's counts several times.
  byte_vector opening(40, ' ');
  const byte_vector ramp = [] {
    byte_vector bytes(13, 'A');
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0; i < 64; ++i) bytes.push_back(0);
    return bytes;
  }();
  opening.insert(opening.end(), ramp.begin(), ramp.end());
  const byte_vector large = sample_with_repeats(40000, 7);
  const struct {
    const char* name;
    byte_vector data;
  } samples[] = {{"opening.bin", opening}, {"one.bin", {0x4D}}, {"empty.bin", {}}, {"large.exe", large}};
  scratch_dir dir;
  for (const auto& method : methods) {
    SCOPED_TRACE(method.id);
    std::vector<byte_vector> members;
    for (const auto& sample : samples) {
      members.push_back(lzh_level0_member(method.id, sample.name, sample.data, method.encode(sample.data)));
    }
    const byte_vector archive = archive_of(members);
    const std::string path = dir / "OLD.LZH";
    write_bytes(path, archive);
    walk_cursor cursor;
    ASSERT_TRUE(LZH_FORMAT.start(memory_source(archive), false, cursor));
    const walk_result walk = walk_members(LZH_FORMAT, memory_source(archive), cursor);
    EXPECT_EQ(MEMBER_END, walk.last);
    ASSERT_EQ(std::size(samples), walk.members.size());
    for (std::size_t i = 0; i < walk.members.size(); ++i) {
      SCOPED_TRACE(samples[i].name);
      EXPECT_EQ(method.method, walk.members[i].method);
      EXPECT_EQ(samples[i].data, lha_extracts(path, samples[i].name));
      EXPECT_EQ(samples[i].data, decoded(archive, walk.members[i]));
    }
  }
}

TEST(LzhArchive, DamagedStreamsAreToldAndStayInBounds) {
  const byte_vector data = sample_with_repeats(30000, 3);
  const struct {
    const char* id;
    byte_vector packed;
  } cases[] = {{"-lh1-", encode_lh1(data)}, {"-lzs-", encode_lzs(data)}, {"-lz5-", encode_lz5(data)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const byte_vector archive = archive_of({lzh_level0_member(c.id, "A", data, c.packed)});
    const walk_result walk = walk_from(archive);
    ASSERT_EQ(1u, walk.members.size());
    byte_vector out;
    std::vector<std::size_t> cuts = {c.packed.size() - 1};  // the last byte holds the last bits
    for (std::size_t cut = 0; cut < c.packed.size(); cut += c.packed.size() / 19 + 1) cuts.push_back(cut);
    for (std::size_t cut : cuts) {
      EXPECT_EQ(DECODE_DAMAGED, LZH_FORMAT.decode(walk.members[0], std::span(c.packed.data(), cut), 1 << 30, out)) << cut;
      EXPECT_LE(out.size(), data.size());
    }
    for (std::size_t at = 0; at < c.packed.size(); at += c.packed.size() / 5 + 1) {
      byte_vector changed = c.packed;
      changed[at] ^= 0x10;
      EXPECT_EQ(DECODE_DAMAGED, LZH_FORMAT.decode(walk.members[0], changed, 1 << 30, out)) << at;
    }
  }
}

TEST(LzhArchive, TakenOnlyWithAMemberTheLibraryCannotRead) {
  const byte_vector data = sample_with_repeats(3000, 5);
  const byte_vector stored = lzh_level0_member("-lh0-", "A", data, data);
  const byte_vector old = lzh_level0_member("-lh1-", "B", data, encode_lh1(data));
  const byte_vector unknown = lzh_level0_member("-pm2-", "C", data, data);
  const struct {
    const char* what;
    std::vector<byte_vector> members;
    bool taken;
  } cases[] = {
      {"stored only", {stored}, false},
      {"stored, then -lh1-", {stored, old}, true},
      {"-lh1- alone", {old}, true},
      {"-lh4-, which the library does not read either", {lzh_level0_member("-lh4-", "D", {}, {})}, true},
      {"a method nobody here reads", {unknown, stored}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    walk_cursor cursor;
    EXPECT_EQ(c.taken, LZH_FORMAT.start(memory_source(archive_of(c.members)), false, cursor));
  }
  const walk_result walk = walk_from(archive_of({unknown, old}));
  ASSERT_EQ(2u, walk.members.size());
  EXPECT_TRUE(walk.members[0].unreadable);
  EXPECT_EQ("compression method -pm2- is not read", walk.members[0].why);
  EXPECT_FALSE(walk.members[1].unreadable);
}

TEST(LzhArchive, HeaderFaultsStopTheWalk) {
  const byte_vector data = sample_with_repeats(500, 9);
  const byte_vector first = lzh_level0_member("-lh0-", "FIRST.COM", data, data);
  const byte_vector archive = archive_of({first, lzh_level0_member("-lh1-", "SECOND.EXE", data, encode_lh1(data))});
  const std::size_t second = first.size();
  const struct {
    const char* what;
    std::size_t at;
    bool cut;
    std::size_t members;
    member_step last;
  } cases[] = {
      {"whole", 0, true, 2, MEMBER_END},
      {"second header's checksum", second + 1, false, 1, MEMBER_BROKEN},
      {"second header's method id", second + 2, false, 1, MEMBER_BROKEN},
      {"second header's name length", second + 21, false, 1, MEMBER_BROKEN},
      {"cut inside the second header", second + 10, true, 1, MEMBER_BROKEN},
      {"cut before the end mark", archive.size() - 1, true, 2, MEMBER_END},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    byte_vector changed = archive;
    if (c.cut && c.at > 0) changed.resize(c.at);
    if (!c.cut) changed[c.at] ^= 0x40;
    const walk_result walk = walk_from(changed);
    EXPECT_EQ(c.members, walk.members.size());
    EXPECT_EQ(c.last, walk.last);
  }
}

TEST(LzhArchive, SelfExtractorsArchiveIsFoundAfterItsStub) {
  const byte_vector data = sample_with_repeats(2000, 4);
  const byte_vector old_member = lzh_level0_member("-lh1-", "GAME.EXE", data, encode_lh1(data));
  // jlha's level 2 header first, then the -lh1- member the format is taken for.
  scratch_dir dir;
  write_bytes(dir / "setup.exe", data);
  int status = 0;
  shell_output("cd " + shell_quoted(dir.path) + " && jlha c2o5 A.LZH setup.exe >/dev/null 2>&1", &status);
  ASSERT_EQ(0, status);
  byte_vector level2 = file_bytes(dir / "A.LZH");
  level2.pop_back();
  level2.insert(level2.end(), old_member.begin(), old_member.end());
  level2.push_back(0);
  // Method ids in the stub: a level 0 header without a right checksum, and a level 2 header
  // whose first extended header does not fit in it.
  byte_vector stub(3000, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  const std::string id = "-lh5-";
  stub[1000] = 30;
  std::copy(id.begin(), id.end(), stub.begin() + 1002);
  stub[2000] = 40;
  std::copy(id.begin(), id.end(), stub.begin() + 2002);
  stub[2020] = 2;
  stub[2024] = 0xFF;
  for (const byte_vector& archive : {archive_of({old_member}), level2}) {
    byte_vector sfx = stub;
    sfx.insert(sfx.end(), archive.begin(), archive.end());
    walk_cursor cursor;
    EXPECT_FALSE(LZH_FORMAT.start(memory_source(sfx), false, cursor));
    ASSERT_TRUE(LZH_FORMAT.start(memory_source(sfx), true, cursor));
    EXPECT_EQ(3000u, cursor.next);
    const walk_result walk = walk_members(LZH_FORMAT, memory_source(sfx), cursor);
    ASSERT_FALSE(walk.members.empty());
    EXPECT_EQ(data, decoded(sfx, walk.members.back()));
    EXPECT_EQ(data, decoded(sfx, walk.members.front()));
  }
}

TEST(HuffmanCode, OnlyCompleteCodesAreBuilt) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> lengths;
    bool built;
  } cases[] = {
      {"two of 1 bit", {1, 1}, true},
      {"one of 1 bit", {1, 0}, false},
      {"three of 1 bit", {1, 1, 1}, false},
      {"1, 2, 3, 3", {1, 2, 3, 3}, true},
      {"1, 2, 3, 3, 3", {1, 2, 3, 3, 3}, false},
      {"no symbol", {0, 0, 0}, false},
      {"17 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17}, false},
      {"16 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    huffman_code code;
    EXPECT_EQ(c.built, build_huffman_code(code, c.lengths));
  }
}

TEST(HuffmanCode, CodesLongerThanTheFastTableAreDecoded) {
  // Lengths 1, 2, ... 16, 16: symbol n has n ones then a zero (the last two: 15 ones and 0 or 1).
  std::vector<std::uint8_t> lengths;
  for (std::uint8_t length = 1; length <= 16; ++length) lengths.push_back(length);
  lengths.push_back(16);
  huffman_code code;
  ASSERT_TRUE(build_huffman_code(code, lengths));
  for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
    SCOPED_TRACE(symbol);
    // The code, then a 1 bit, in 32 bits from the top.
    const unsigned length = lengths[symbol];
    const std::uint32_t value = symbol < 16 ? ((1u << symbol) - 1) << 1 : 0xFFFF;
    const std::uint32_t bits = value << (32 - length) | 1u << (31 - length);
    const byte_vector packed = {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                                static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    msb_bit_reader reader(packed);
    EXPECT_EQ(symbol, decode_huffman(code, reader));
    EXPECT_EQ(length, reader.used);
    EXPECT_EQ(1u, reader.take(1));
  }
}

TEST(LzHuffman, MatchBeyondTheWindowIsDamage) {
  // A block of one literal-length symbol 256 (a match of 3), no bits each, and a position
  // code of the one symbol 13: a distance of 4096 + 12 bits, past -lh4-'s window but within
  // -lh5-'s.
  byte_vector packed;
  {
    // 16 bits block size 1; length code: 5 bits 0, 5 bits symbol 0; literal code: 9 bits 0,
    // 9 bits 256; position code: 4 bits 0, 4 bits 13; then 12 bits of distance 0.
    std::vector<std::pair<unsigned, int>> fields = {{1, 16}, {0, 5}, {0, 5}, {0, 9}, {256, 9}, {0, 4}, {13, 4}, {0, 12}};
    std::uint64_t acc = 0;
    int count = 0;
    for (auto [value, width] : fields) {
      acc = acc << width | value;
      count += width;
      while (count >= 8) {
        packed.push_back(static_cast<std::uint8_t>(acc >> (count - 8)));
        count -= 8;
      }
    }
    if (count > 0) packed.push_back(static_cast<std::uint8_t>(acc << (8 - count)));
  }
  byte_vector out;
  EXPECT_EQ(DECODE_DAMAGED, decode_lz_huffman(packed, 3, 100, LH4_PARAMS, out));
  EXPECT_EQ(DECODE_OK, decode_lz_huffman(packed, 3, 100, LH5_PARAMS, out));
  EXPECT_EQ(byte_vector(3, ' '), out);
}

}  // namespace
