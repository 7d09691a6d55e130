// The ARC and PAK header chain: members, PAK folders, methods not read, cut archives, and the
// archive found after a self-extractor's stub.
#include "dos/arc_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/arc_decoders.h"
#include "dos/arc_test_packers.h"
#include "dos/memory_source.h"

namespace {

// The walk's members, and how it ended; nothing found when the format does not take it.
struct walk_result {
  bool taken = false;
  std::uint64_t base = 0;
  std::vector<packed_member> members;
  member_step last = MEMBER_END;
};

walk_result walk(const byte_string& archive, bool self_extractor) {
  walk_result result;
  const byte_source source = memory_source(archive);
  walk_cursor cursor;
  result.taken = ARC_FORMAT.start(source, self_extractor, cursor);
  if (!result.taken) return result;
  result.base = cursor.base;
  packed_member member;
  while ((result.last = ARC_FORMAT.next(source, cursor, member)) == MEMBER_FOUND) {
    result.members.push_back(member);
  }
  return result;
}

byte_string concat(byte_string a, const byte_string& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A PAK folder's opening header (method 30), or its closing marker.
byte_string folder_start(const std::string& name) {
  byte_string header = build_arc({arc_test_member{name, ARC_FOLDER, {}, 0, 0}});
  header.resize(header.size() - 2);  // no end marker
  return header;
}
const byte_string FOLDER_END = {0x1A, ARC_FOLDER_END};

byte_string members_only(const std::vector<arc_test_member>& members) {
  byte_string chain = build_arc(members);
  chain.resize(chain.size() - 2);
  return chain;
}

TEST(ArcArchive, WalksMembersInOrder) {
  const byte_string text(3000, 'T');
  const byte_string archive = build_arc({make_arc_member("OLD.COM", 1, {'a', 'b'}),
                                         make_arc_member("RUNS.BIN", 3, text),
                                         make_arc_member("CRUNCH.EXE", 7, text)});
  const walk_result result = walk(archive, false);
  ASSERT_TRUE(result.taken);
  EXPECT_EQ(MEMBER_END, result.last);
  ASSERT_EQ(3u, result.members.size());
  const struct {
    const char* path;
    int method;
    std::uint64_t size;
    std::uint64_t data_offset;
  } expected[] = {
      {"OLD.COM", 1, 2, 25},
      {"RUNS.BIN", 3, 3000, 25 + 2 + 29},
      {"CRUNCH.EXE", 7, 3000, 25 + 2 + 29 + result.members[1].packed_size + 29},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].path);
    const packed_member& m = result.members[i];
    EXPECT_EQ(expected[i].path, m.path);
    EXPECT_EQ(expected[i].method, m.method);
    EXPECT_EQ(expected[i].size, m.size);
    EXPECT_EQ(expected[i].data_offset, m.data_offset);
    EXPECT_TRUE(m.regular);
    EXPECT_FALSE(m.unreadable);
    byte_string out;
    const std::span<const std::uint8_t> packed(archive.data() + m.data_offset, m.packed_size);
    EXPECT_EQ(DECODE_OK, ARC_FORMAT.decode(m, packed, SIZE_MAX, out));
  }
}

// PAK folders name the members in them (with "/", as other archives' paths have it); a method not read is passed over to the next member.
TEST(ArcArchive, FoldersAndMethodsNotRead) {
  const byte_string archive =
      concat(concat(concat(concat(concat(folder_start("GAMES"), folder_start("OLD")),
                                  members_only({make_arc_member("A.EXE", 2, {'M', 'Z'})})),
                           FOLDER_END),
                    members_only({arc_test_member{"B.COM", 12, {1, 2, 3}, 9, 0}})),
             concat(FOLDER_END, build_arc({make_arc_member("C.COM", 2, {0xC3})})));
  const walk_result result = walk(archive, false);
  ASSERT_TRUE(result.taken);
  EXPECT_EQ(MEMBER_END, result.last);
  const struct {
    const char* path;
    bool regular;
    bool unreadable;
  } expected[] = {
      {"GAMES", false, false},      {"GAMES/OLD", false, false}, {"GAMES/OLD/A.EXE", true, false},
      {"GAMES/B.COM", true, true},  {"C.COM", true, false},
  };
  ASSERT_EQ(std::size(expected), result.members.size());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(expected[i].path, result.members[i].path);
    EXPECT_EQ(expected[i].regular, result.members[i].regular);
    EXPECT_EQ(expected[i].unreadable, result.members[i].unreadable);
  }
}

// The first header must be of a method read, with a name, and followed by another header
// of any method (or by the file's end).
TEST(ArcArchive, WhatTheFirstHeaderMustBe) {
  const arc_test_member later = arc_test_member{"LATER.EXE", 12, {1, 2, 3}, 9, 0};
  const struct {
    const char* what;
    byte_string file;
    bool taken;
  } cases[] = {
      {"a method not read next", build_arc({make_arc_member("A.COM", 2, {0xC3}), later}), true},
      {"a method not read first", build_arc({later, make_arc_member("A.COM", 2, {0xC3})}), false},
      {"no name", build_arc({make_arc_member("", 2, {0xC3})}), false},
      {"a control byte in the name", build_arc({make_arc_member("A\tB.COM", 2, {0xC3})}), false},
      {"garbage after the data", concat(members_only({make_arc_member("A.COM", 2, {0xC3})}), {'x', 'y'}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.taken, walk(c.file, false).taken);
  }
}

// Each cut of an archive is walked without reading outside it: the members found are the
// whole archive's first ones, and a member whose data the cut reaches is marked.
TEST(ArcArchive, CutAtEveryLength) {
  const byte_string whole = build_arc({make_arc_member("ONE.EXE", 2, byte_string(40, 'x')),
                                       make_arc_member("TWO.EXE", 1, byte_string(10, 'y'))});
  const walk_result full = walk(whole, false);
  ASSERT_EQ(2u, full.members.size());
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    const byte_string cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const walk_result result = walk(cut, false);
    // The first member must be whole for the format to take the file.
    EXPECT_EQ(length >= 29 + 40, result.taken);
    if (!result.taken) continue;
    ASSERT_LE(result.members.size(), 2u);
    for (std::size_t i = 0; i < result.members.size(); ++i) {
      const packed_member& m = result.members[i];
      EXPECT_EQ(full.members[i].path, m.path);
      EXPECT_EQ(m.data_offset + m.packed_size > length, m.unreadable);
    }
  }
}

TEST(ArcArchive, HeaderFields) {
  const struct {
    const char* what;
    byte_string head;
    bool parsed;
    int method;
    std::size_t length;
  } cases[] = {
      {"end marker", {0x1A, 0x00}, true, 0, 2},
      {"folder end", {0x1A, 0x1F}, true, 31, 2},
      {"no mark", {0x1B, 0x00}, false, 0, 0},
      {"one byte", {0x1A}, false, 0, 0},
      {"method 1 in 25 bytes", concat({0x1A, 0x01}, byte_string(23, 'A')), true, 1, 25},
      {"method 2 one byte short", concat({0x1A, 0x02}, byte_string(26, 'A')), false, 0, 0},
      {"method 2 in 29 bytes", concat({0x1A, 0x02}, byte_string(27, 'A')), true, 2, 29},
      {"an Archimedes member", concat({0x1A, 0x82}, byte_string(60, 'A')), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto header = parse_arc_header(c.head);
    ASSERT_EQ(c.parsed, header.has_value());
    if (!header) continue;
    EXPECT_EQ(c.method, header->method);
    EXPECT_EQ(c.length, header->length);
  }
  // The name stops at its zero or after 13 bytes; the sizes are little-endian.
  byte_string head = {0x1A, 0x08, 'P', 'R', 'O', 'G', '.', 'E', 'X', 'E', 0, 'J', 'U', 'N', 'K',
                      0x34, 0x12, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
  auto header = parse_arc_header(head);
  ASSERT_TRUE(header);
  EXPECT_EQ("PROG.EXE", header->name);
  EXPECT_EQ(0x01001234u, header->packed_size);
  EXPECT_EQ(0x12345678u, header->size);
  std::fill(head.begin() + 2, head.begin() + 15, 'N');
  header = parse_arc_header(head);
  ASSERT_TRUE(header);
  EXPECT_EQ(std::string(13, 'N'), header->name);
}

// An MZ stub of `image` bytes (as its header tells) and `extra` bytes more, holding `filler`.
byte_string mz_stub(std::size_t image, std::size_t extra, std::uint8_t filler = 0) {
  byte_string stub(image + extra, filler);
  stub[0] = 'M';
  stub[1] = 'Z';
  stub[2] = static_cast<std::uint8_t>(image % 512);
  stub[3] = static_cast<std::uint8_t>(image % 512 >> 8);
  const std::size_t pages = (image + 511) / 512;
  stub[4] = static_cast<std::uint8_t>(pages);
  stub[5] = static_cast<std::uint8_t>(pages >> 8);
  return stub;
}

TEST(ArcArchive, SelfExtractors) {
  const byte_string archive = build_arc({make_arc_member("README.DOC", 2, byte_string(100, 'r')),
                                         make_arc_member("GAME.EXE", 3, byte_string(500, 'g'))});
  // A header mark with a name, whose data would run past the file.
  const byte_string stray = {0x1A, 0x02, 'X', '.', 'E', 'X', 'E', 0, 0, 0, 0, 0, 0, 0, 0,
                             0xFF, 0xFF, 0xFF, 0x00};
  // A stub whose header claims more than the stub is.
  byte_string short_stub = mz_stub(0x3000, 0);
  short_stub.resize(0x800);
  const struct {
    const char* what;
    byte_string file;
    bool self_extractor;
    bool taken;
    std::uint64_t base;
  } cases[] = {
      {"plain archive", archive, false, true, 0},
      {"plain archive, searched", archive, true, true, 0},
      {"empty archive", {0x1A, 0x00}, false, true, 0},
      {"EXE stub, not searched", concat(mz_stub(0x4E3, 0), archive), false, false, 0},
      {"EXE stub", concat(mz_stub(0x4E3, 0), archive), true, true, 0x4E3},
      {"EXE stub and padding", concat(mz_stub(0x400, 0x35), archive), true, true, 0x435},
      {"image longer than the stub", concat(short_stub, archive), true, true, 0x800},
      {"a stray header first", concat(concat(mz_stub(0x600, 0), stray), archive), true, true,
       0x600 + stray.size()},
      {"three-byte jump", concat({0xE9, 0x10, 0x00}, archive), true, true, 3},
      {"a folder first", concat(folder_start("DIR"), archive), false, true, 0},
      {"archive past the searched stretch", concat(mz_stub(0x200, ARC_SEARCH_SPAN), archive), true,
       false, 0},
      {"no archive", mz_stub(0x3000, 0x100, 0x1A), true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const walk_result result = walk(c.file, c.self_extractor);
    ASSERT_EQ(c.taken, result.taken);
    if (!c.taken) continue;
    EXPECT_EQ(c.base, result.base);
    EXPECT_EQ(MEMBER_END, result.last);
    if (c.file.size() > 2) {
      ASSERT_LE(2u, result.members.size());
      const packed_member& last = result.members.back();
      EXPECT_EQ(result.members.size() == 3 ? "DIR/GAME.EXE" : "GAME.EXE", last.path);
      EXPECT_EQ(c.file.size() - 2 - last.packed_size, last.data_offset);
    }
  }
}

}  // namespace
