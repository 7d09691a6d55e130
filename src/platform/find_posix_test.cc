// Find first / find next on real directories: matching, attributes, entry types, nesting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host_directory.h"
#include "platform/posix_test_support.h"

namespace {

// One directory holding every kind of entry a search meets.
struct find_fixture : ::testing::Test {
  hang_guard guard{10};  // the FIFO must never be opened
  scratch_dir scratch;
  find_fixture() {
    for (const char* name :
         {"PROG.EXE", "prog.com", "Mixed.Exe", "progexe", "POG.EXE", ".hidden.exe", "readme.txt"}) {
      write_file(scratch / name, "MZ");
    }
    make_dir(scratch / "SUB");
    write_file(scratch / "SUB/A.EXE", "MZ");
    make_dir(scratch / "SUB/DEEP");
    make_dir(scratch / "SUB/W*");  // a name that is a wildcard to a search
    write_file(scratch / "SUB/W*/B.EXE", "MZ");
    make_dir(scratch / ".git");
    make_fifo(scratch / "X.EXE");
    make_socket(scratch / "Y.EXE");
    make_link("nowhere.exe", scratch / "dangling.exe");
    make_link("PROG.EXE", scratch / "link.exe");
    make_link("SUB", scratch / "linkdir");
    // Another test's "." may still be the listing kept from its last search.
    forget_kept_directories();
  }
};

// The record's entry as "name attribute".
std::string describe(const find_record& record) {
  char attribute[8];
  std::snprintf(attribute, sizeof attribute, " %02X", record.attribute);
  return record.name + attribute;
}

// Every entry a search returns, in the order they come.
std::vector<std::string> find_all(const std::string& path, std::uint8_t mask) {
  std::vector<std::string> found;
  find_record record;
  for (bool more = find_first(path, mask, record); more; more = find_next(record)) {
    found.push_back(describe(record));
  }
  return found;
}

using names = std::vector<std::string>;

TEST_F(find_fixture, ReturnsTheMatchingEntriesSortedWithTheirAttributes) {
  working_directory here(scratch.path);
  const names all_files = {".hidden.exe 22", "Mixed.Exe 20", "POG.EXE 20", "PROG.EXE 20",
                           "link.exe 20",    "prog.com 20",  "progexe 20", "readme.txt 20"};
  const struct {
    const char* path;
    std::uint8_t mask;
    names expected;
  } cases[] = {
      {"*.*", FILE_SEARCH_MASK, all_files},
      {"*.*",
       DIRECTORY_SEARCH_MASK,
       {". 10", ".. 10", "Mixed.Exe 20", "POG.EXE 20", "PROG.EXE 20", "SUB 10", "link.exe 20",
        "prog.com 20", "progexe 20", "readme.txt 20"}},
      {"*.EXE",
       FILE_SEARCH_MASK,
       {".hidden.exe 22", "Mixed.Exe 20", "POG.EXE 20", "PROG.EXE 20", "link.exe 20"}},
      {"*.exe",
       DIRECTORY_SEARCH_MASK,
       {"Mixed.Exe 20", "POG.EXE 20", "PROG.EXE 20", "link.exe 20"}},
      {"*.COM", FILE_SEARCH_MASK, {"prog.com 20"}},
      {"PROG.*", FILE_SEARCH_MASK, {"PROG.EXE 20", "prog.com 20"}},
      {"P?OG.EXE", FILE_SEARCH_MASK, {"PROG.EXE 20"}},
      {"PROG?.EXE", FILE_SEARCH_MASK, {"PROG.EXE 20"}},
      {"PR*.E?E", FILE_SEARCH_MASK, {"PROG.EXE 20"}},
      {"prog.exe", FILE_SEARCH_MASK, {"PROG.EXE 20"}},
      {"mIXED.eXE", FILE_SEARCH_MASK, {"Mixed.Exe 20"}},
      {"PROG", FILE_SEARCH_MASK, {}},
      {".hidden.exe", FILE_SEARCH_MASK, {".hidden.exe 22"}},
      {".hidden.exe", DIRECTORY_SEARCH_MASK, {}},
      // Directories: the directory test of a named target.
      {"SUB", DIRECTORY_SEARCH_MASK, {"SUB 10"}},
      {"sub", DIRECTORY_SEARCH_MASK, {"SUB 10"}},
      {"SUB", FILE_SEARCH_MASK, {}},
      {"linkdir", DIRECTORY_SEARCH_MASK, {"linkdir 10"}},
      {".", DIRECTORY_SEARCH_MASK, {". 10"}},
      {"..", DIRECTORY_SEARCH_MASK, {".. 10"}},
      {"SUB\\..", DIRECTORY_SEARCH_MASK, {".. 10"}},
      {".git", DIRECTORY_SEARCH_MASK, {}},
      {".git", FILE_SEARCH_MASK, {}},
      // Entries that are no regular file or directory are never returned.
      {"X.EXE", FILE_SEARCH_MASK, {}},
      {"Y.EXE", DIRECTORY_SEARCH_MASK, {}},
      {"dangling.exe", FILE_SEARCH_MASK, {}},
      {"linkdir", FILE_SEARCH_MASK, {}},
      // Paths with directories.
      {"SUB\\*.*", FILE_SEARCH_MASK, {"A.EXE 20"}},
      {"SUB/*.*", DIRECTORY_SEARCH_MASK, {". 10", ".. 10", "A.EXE 20", "DEEP 10", "W* 10"}},
      {"linkdir\\A.EXE", FILE_SEARCH_MASK, {"A.EXE 20"}},
      {"SUB\\DEEP\\*.*", FILE_SEARCH_MASK, {}},
      // Invalid paths fail.
      {"S?B\\*.*", FILE_SEARCH_MASK, {}},
      {"*\\A.EXE", FILE_SEARCH_MASK, {}},
      {"SUB\\W*\\B.EXE", FILE_SEARCH_MASK, {}},
      {"C:*.*", FILE_SEARCH_MASK, {}},
      {"C:\\SUB\\*.*", FILE_SEARCH_MASK, {}},
      {"NOSUCH\\*.*", FILE_SEARCH_MASK, {}},
      {"PROG.EXE\\*.*", FILE_SEARCH_MASK, {}},
      // A last component that is empty names no entry.
      {"", DIRECTORY_SEARCH_MASK, {}},
      {"SUB\\", DIRECTORY_SEARCH_MASK, {}},
      {"\\", DIRECTORY_SEARCH_MASK, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.mask == FILE_SEARCH_MASK ? " 0x27" : " 0x10"));
    EXPECT_EQ(c.expected, find_all(c.path, c.mask));
  }
}

TEST(FindLiteral, EveryLetterCaseInListingOrderByWalkAndByIndex) {
  scratch_dir scratch;
  for (const char* name : {"twin.com", "TWIN.COM", "Twin.Com", "TWIN.COMX", "twin.co", "TWIN_COM",
                           "a.exe", "twio.com", "z"}) {
    write_file(scratch / name, "MZ");
  }
  working_directory here(scratch.path);
  forget_kept_directories();
  // The first literal search of a listing walks it; the later ones look the name up.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ((names{"TWIN.COM 20", "Twin.Com 20", "twin.com 20"}),
              find_all(round % 2 == 0 ? "tWIN.cOM" : "TWIN.COM", FILE_SEARCH_MASK));
    EXPECT_EQ((names{"twin.co 20"}), find_all("TWIN.CO", FILE_SEARCH_MASK));
    EXPECT_EQ((names{"z 20"}), find_all("Z", FILE_SEARCH_MASK));
    EXPECT_EQ((names{}), find_all("TWIN", FILE_SEARCH_MASK));
    EXPECT_EQ((names{}), find_all("twin.com.", FILE_SEARCH_MASK));
    EXPECT_EQ((names{}), find_all("zz", FILE_SEARCH_MASK));
    if (round == 1) forget_kept_directories();
  }
}

TEST_F(find_fixture, FindsByAnAbsolutePathWithEitherSeparator) {
  std::string dos_path = scratch.path + "\\SUB/*.EXE";
  EXPECT_EQ(names{"A.EXE 20"}, find_all(dos_path, FILE_SEARCH_MASK));
  std::string directory = scratch.path;
  for (char& c : directory) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(names{"SUB 10"}, find_all(directory + "\\SUB", DIRECTORY_SEARCH_MASK));
}

TEST_F(find_fixture, NestedSearchesKeepTheirOwnPlace) {
  working_directory here(scratch.path);
  const names outer_alone = find_all("*.*", DIRECTORY_SEARCH_MASK);
  names outer;
  find_record record;
  for (bool more = find_first("*.*", DIRECTORY_SEARCH_MASK, record); more;
       more = find_next(record)) {
    outer.push_back(describe(record));
    EXPECT_EQ(names{describe(record)}, find_all(record.name, DIRECTORY_SEARCH_MASK));
    if (record.name == "SUB") {
      EXPECT_EQ(names({". 10", ".. 10", "A.EXE 20", "DEEP 10", "W* 10"}),
                find_all("SUB\\*.*", DIRECTORY_SEARCH_MASK));
      // A search left half-way frees what it holds when its record goes away.
      find_record abandoned;
      ASSERT_TRUE(find_first("*.*", FILE_SEARCH_MASK, abandoned));
      EXPECT_EQ(".hidden.exe", abandoned.name);
    }
  }
  EXPECT_EQ(outer_alone, outer);
}

TEST_F(find_fixture, RecordCanStartANewSearchWhileTheOldOneIsOpen) {
  working_directory here(scratch.path);
  find_record record;
  ASSERT_TRUE(find_first("*.*", FILE_SEARCH_MASK, record));
  ASSERT_TRUE(find_next(record));
  ASSERT_TRUE(find_first("SUB\\*.*", FILE_SEARCH_MASK, record));
  EXPECT_EQ("A.EXE", record.name);
  EXPECT_FALSE(find_next(record));
  EXPECT_FALSE(find_next(record));
  EXPECT_FALSE(find_first("NOSUCH.*", FILE_SEARCH_MASK, record));
  EXPECT_FALSE(find_next(record));
}

TEST_F(find_fixture, OpenSearchesHoldAtMostOneDirectoryOpen) {
  // Only the directory read last stays open (its files open relative to it), however
  // deeply searches nest: a walk of a thousand levels needs no thousand descriptors.
  working_directory here(scratch.path);
  find_record outer;
  ASSERT_TRUE(find_first("*.*", DIRECTORY_SEARCH_MASK, outer));
  int free_with_one = lowest_free_descriptor();
  find_record inner, again, innermost;
  ASSERT_TRUE(find_first("SUB\\*.*", DIRECTORY_SEARCH_MASK, inner));
  ASSERT_TRUE(find_first("*.*", FILE_SEARCH_MASK, again));
  ASSERT_TRUE(find_first("SUB\\*.*", FILE_SEARCH_MASK, innermost));
  EXPECT_EQ(free_with_one, lowest_free_descriptor());
}

}  // namespace

namespace {

// The names `pattern` finds in the directory `path`, opened afresh and closed again, as each
// target of a run opens its directory.
std::string names_in_fresh_open(const std::string& path, const std::string& pattern) {
  std::string host;
  const int fd = open_target_directory(path, host);
  if (fd < 0) return "(not opened)";
  directory_listing listing;
  file_identity identity;
  const bool listed = list_directory(fd, listing, identity);
  close_descriptor(fd);
  if (!listed) return "(not listed)";
  std::vector<std::uint32_t> found;
  find_matches(listing, pattern, FILE_SEARCH_MASK, found);
  std::string names;
  for (std::uint32_t i : found) names.append(listing.name(listing.entries[i])).append(" ");
  return names;
}

// True when two names are the same but for the letter case of A to Z.
bool same_any_case(const std::string& a, const std::string& b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Many literal names, as a shell expands them, in their order, backwards and shuffled: each
// finds every entry of its name in any letter case, in listing order.
TEST(FindLiteral, ManyNamesInAnyOrderFindTheirEntries) {
  scratch_dir scratch;
  std::vector<std::string> stored;
  for (int i = 0; i < 60; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "%s%02d%s", i % 3 == 0 ? "LongPrefix_" : "p", i,
                  i % 2 == 0 ? ".exe" : ".EXE");
    stored.push_back(name);
  }
  for (const char* name : {"longprefix_00.EXE", "[.exe", "@.exe", "{.exe", "`.exe", "\xC9.exe"}) {
    stored.push_back(name);
  }
  for (const std::string& name : stored) write_file(scratch / name, "MZ");
  working_directory here(scratch.path);
  std::vector<std::string> wanted;
  for (std::string name : stored) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    wanted.push_back(name);
  }
  wanted.push_back("NOT-THERE.EXE");
  wanted.push_back("{.EXE");
  std::sort(wanted.begin(), wanted.end());
  const std::vector<std::string> in_order = wanted;
  std::vector<std::vector<std::string>> orders = {in_order, {in_order.rbegin(), in_order.rend()}};
  std::mt19937 random(3);
  orders.push_back(in_order);
  std::shuffle(orders.back().begin(), orders.back().end(), random);
  for (const auto& order : orders) {
    forget_kept_directories();
    for (const std::string& name : order) {
      names expected;
      std::vector<std::string> sorted = stored;
      std::sort(sorted.begin(), sorted.end());
      for (const std::string& entry : sorted) {
        if (same_any_case(entry, name)) expected.push_back(entry + " 20");
      }
      EXPECT_EQ(expected, find_all(name, FILE_SEARCH_MASK)) << name;
    }
  }
}

// A directory opened again is served the listing kept from the last descriptor of it while it
// is unchanged; an entry made, removed or renamed in it since makes it read again.
TEST(FindAgain, KeptListingServesOnlyAnUnchangedDirectory) {
  // By a path, and as the current directory (the empty prefix).
  for (bool current : {false, true}) {
    SCOPED_TRACE(current ? "current directory" : "by path");
    forget_kept_directories();
    scratch_dir top;
    const std::string dir = top / "dir";
    make_dir(dir);
    write_file(dir + "/A.EXE", "MZ");
    working_directory here(current ? dir : top.path);
    const std::string path = current ? "" : dir + "/";
    EXPECT_EQ("A.EXE ", names_in_fresh_open(path, "*.EXE"));
    EXPECT_EQ("A.EXE ", names_in_fresh_open(path, "A.EXE"));
    const struct {
      const char* what;
      std::function<void()> change;
      const char* seen;
    } changes[] = {
        {"made", [&] { write_file(dir + "/B.EXE", "MZ"); }, "A.EXE B.EXE "},
        {"renamed", [&] { rename((dir + "/B.EXE").c_str(), (dir + "/C.EXE").c_str()); }, "A.EXE C.EXE "},
        {"removed", [&] { unlink((dir + "/A.EXE").c_str()); }, "C.EXE "},
    };
    for (const auto& c : changes) {
      SCOPED_TRACE(c.what);
      // Past the coarsest tick of a file system's times, so that a change shows in them.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change();
      EXPECT_EQ(c.seen, names_in_fresh_open(path, "*.EXE"));
      EXPECT_EQ(c.seen, names_in_fresh_open(path, "*.EXE"));
    }
    if (!current) {
      // Another directory at the path: its entries, not the kept ones.
      ASSERT_EQ(0, rename(dir.c_str(), (top / "old").c_str()));
      make_dir(dir);
      write_file(dir + "/D.EXE", "MZ");
      EXPECT_EQ("D.EXE ", names_in_fresh_open(path, "*.EXE"));
      // A link at the path turned to another directory, the one it named left as it was.
      make_dir(top / "other");
      write_file(top / "other/E.EXE", "MZ");
      make_link("dir", top / "link");
      EXPECT_EQ("D.EXE ", names_in_fresh_open(top / "link/", "*.EXE"));
      make_link("other", top / "new-link");
      ASSERT_EQ(0, rename((top / "new-link").c_str(), (top / "link").c_str()));
      EXPECT_EQ("E.EXE ", names_in_fresh_open(top / "link/", "*.EXE"));
    }
    forget_kept_directories();
  }
}

}  // namespace
