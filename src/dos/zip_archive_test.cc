// The ZIP walker: which archives it takes, the members it finds, their data decoded, and
// archives cut or damaged anywhere.
#include "dos/zip_archive.h"

#include <gtest/gtest.h>

#include "dos/memory_source.h"
#include "dos/zip_test_encoders.h"

namespace {

// What the walk finds: each member and, where it can be decoded, its bytes.
struct found_member {
  packed_member member;
  bool decoded = false;
  byte_string data;
};
struct walk_result {
  bool taken = false;
  member_step last = MEMBER_END;
  std::vector<found_member> members;
};
walk_result walk(const byte_string& archive, bool self_extractor = false) {
  walk_result result;
  const byte_source source = memory_source(archive);
  walk_cursor cursor;
  result.taken = ZIP_FORMAT.start(source, self_extractor, cursor);
  if (!result.taken) return result;
  for (;;) {
    found_member found;
    result.last = ZIP_FORMAT.next(source, cursor, found.member);
    if (result.last != MEMBER_FOUND) return result;
    const packed_member& m = found.member;
    if (!m.unreadable && m.data_offset <= archive.size()) {
      const std::size_t length = std::min<std::uint64_t>(m.packed_size, archive.size() - m.data_offset);
      const std::span<const std::uint8_t> packed(archive.data() + m.data_offset, length);
      found.decoded = ZIP_FORMAT.decode(m, packed, 1 << 20, found.data) == DECODE_OK;
    }
    result.members.push_back(std::move(found));
  }
}

const byte_string PROGRAM = sample_bytes(5000, 7);

TEST(ZipArchive, TakenOnlyWithAMemberOfAnEarlyMethod) {
  const struct {
    const char* what;
    std::vector<int> methods;
    bool taken;
  } cases[] = {
      {"stored and deflated", {0, 8, 8}, false},
      {"one shrunk among deflated", {8, 1, 8}, true},
      {"reduced", {0, 3}, true},
      {"imploded", {6}, true},
      {"no members", {}, false},
  };
  // After other bytes, an archive is a self-extractor's; elsewhere it lies in another file.
  const byte_string after_stub = zip_test_archive({{"A.EXE", PROGRAM, 1}}, sample_bytes(700, 1));
  EXPECT_TRUE(walk(after_stub, true).taken);
  EXPECT_FALSE(walk(after_stub, false).taken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<zip_test_member> members;
    for (int method : c.methods)
      members.push_back({"M" + std::to_string(members.size()) + ".EXE", PROGRAM, method});
    EXPECT_EQ(c.taken, walk(zip_test_archive(members)).taken);
  }
}

TEST(ZipArchive, MembersInOrderWithTheirBytes) {
  const std::vector<zip_test_member> members = {
      {"GAME.EXE", PROGRAM, 1},
      {"SUB/", {}, 0, 0, false, 0x10},
      {"SUB/SETUP.EXE", PROGRAM, 6, 6, true},
      {"SUB/TINY.COM", {0xC3}, 4},
      {"VOLUME", {}, 0, 0, false, 0x08},
      {"README.TXT", text_bytes("Read me.\r\n"), 8},
      {"EMPTY.COM", {}, 2},
      {"RAW.COM", text_bytes("\xB4\x4C\xCD\x21"), 0, 0, true},
  };
  const struct {
    const char* what;
    byte_string stub;
    std::string comment;
  } layouts[] = {
      {"plain", {}, {}},
      {"after a program stub", sample_bytes(3000, 8), {}},
      {"with a comment that holds an end signature", {}, std::string("PK\x05\x06", 4) + "junk"},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const walk_result r = walk(zip_test_archive(members, layout.stub, layout.comment), !layout.stub.empty());
    ASSERT_TRUE(r.taken);
    EXPECT_EQ(MEMBER_END, r.last);
    ASSERT_EQ(members.size(), r.members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      SCOPED_TRACE(members[i].name);
      const found_member& f = r.members[i];
      EXPECT_EQ(members[i].name, f.member.path);
      EXPECT_EQ(members[i].method, f.member.method);
      EXPECT_EQ(members[i].data.size(), f.member.size);
      EXPECT_EQ(members[i].attributes == 0 && members[i].name.back() != '/', f.member.regular);
      EXPECT_TRUE(f.decoded);
      EXPECT_TRUE(f.data == members[i].data);
    }
  }
}

TEST(ZipArchive, EncryptedAndUnknownMethodsAreUnreadable) {
  const walk_result r = walk(zip_test_archive(
      {{"A.EXE", PROGRAM, 1}, {"LOCKED.EXE", PROGRAM, 1, 1}, {"B.EXE", PROGRAM, 5}}));
  ASSERT_TRUE(r.taken);
  ASSERT_EQ(3u, r.members.size());
  EXPECT_FALSE(r.members[0].member.unreadable);
  EXPECT_TRUE(r.members[1].member.unreadable);
  EXPECT_EQ("encrypted member", r.members[1].member.why);
  EXPECT_TRUE(r.members[2].decoded);
  // Method 9 written into the central directory entry of NEW.EXE is not read.
  byte_string archive = zip_test_archive({{"A.EXE", PROGRAM, 1}, {"NEW.EXE", PROGRAM, 1}});
  for (std::size_t at = 0; at + 47 <= archive.size(); ++at) {
    if (archive[at] == 'P' && archive[at + 1] == 'K' && archive[at + 2] == 1 && archive[at + 3] == 2 &&
        archive[at + 46] == 'N') {
      archive[at + 10] = 9;
    }
  }
  const walk_result changed = walk(archive);
  ASSERT_EQ(2u, changed.members.size());
  EXPECT_TRUE(changed.members[1].member.unreadable);
  EXPECT_EQ("compression method 9 is not read", changed.members[1].member.why);
}

TEST(ZipArchive, CutOrDamagedAnywhereEndsTheWalk) {
  const byte_string archive = zip_test_archive(
      {{"A.EXE", sample_bytes(300, 9), 1}, {"B/C.COM", sample_bytes(200, 10), 6, 4}}, {}, "note");
  for (std::size_t cut = 0; cut < archive.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Cut before its end record, no archive is found; within the comment it still is.
    const walk_result r = walk(byte_string(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_EQ(cut >= archive.size() - 4, r.taken && r.members.size() == 2);
  }
  for (std::size_t at = 0; at < archive.size(); ++at) {
    SCOPED_TRACE(at);
    byte_string damaged = archive;
    damaged[at] ^= 0xA5;
    const walk_result r = walk(damaged);
    EXPECT_LE(r.members.size(), 2u);
  }
}

}  // namespace
