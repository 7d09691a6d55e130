// The DOS find rules over a listing: which entries a search hands out, in which order.
#include "dos/directory_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

directory_listing sample() {
  directory_listing listing;
  for (const auto& [name, kind] : std::vector<std::pair<std::string, entry_kind>>{
           {"game.exe", ENTRY_FILE},      {"GAME.EXE", ENTRY_FILE},   {".hidden.exe", ENTRY_FILE},
           {"SUB", ENTRY_DIRECTORY},      {".git", ENTRY_DIRECTORY},  {"LINKED", ENTRY_LINKED_DIRECTORY},
           {"fifo.exe", ENTRY_SKIPPED},   {".", ENTRY_DIRECTORY},     {"..", ENTRY_DIRECTORY},
           {"Tool.Com", ENTRY_FILE},      {"readme", ENTRY_FILE}}) {
    listing.add(name, kind);
  }
  listing.sort_by_name();
  return listing;
}

std::vector<std::string> names_of(directory_listing& listing, const std::vector<std::uint32_t>& at) {
  std::vector<std::string> names;
  for (std::uint32_t i : at) names.emplace_back(listing.name(listing.entries[i]));
  return names;
}

TEST(FindMatches, FilesDirectoriesHiddenAndLinks) {
  using names = std::vector<std::string>;
  const struct {
    const char* what;
    std::string pattern;
    std::uint8_t mask;
    names expected;
  } cases[] = {
      {"file search: files, hidden ones too, sorted by name", "*.EXE", FILE_SEARCH_MASK,
       {".hidden.exe", "GAME.EXE", "game.exe"}},
      {"a literal name in any letter case", "Game.Exe", FILE_SEARCH_MASK, {"GAME.EXE", "game.exe"}},
      {"special files never", "FIFO.EXE", FILE_SEARCH_MASK, {}},
      {"directory search: no hidden directory, no link", "*.*", DIRECTORY_SEARCH_MASK,
       {".", "..", "GAME.EXE", "SUB", "Tool.Com", "game.exe", "readme"}},
      {"a literal search follows a link to a directory", "linked", DIRECTORY_SEARCH_MASK, {"LINKED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    directory_listing listing = sample();
    std::vector<std::uint32_t> found;
    find_matches(listing, c.pattern, c.mask, found);
    EXPECT_EQ(c.expected, names_of(listing, found));
  }
}

// The second literal search of a listing goes through its index: the same answers as a walk.
TEST(FindMatches, ManyLiteralNamesAnswerAsTheFirst) {
  directory_listing listing = sample();
  std::vector<std::uint32_t> found;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    find_matches(listing, "GAME.EXE", FILE_SEARCH_MASK, found);
    EXPECT_EQ((std::vector<std::string>{"GAME.EXE", "game.exe"}), names_of(listing, found));
    find_matches(listing, "tool.com", FILE_SEARCH_MASK, found);
    EXPECT_EQ(std::vector<std::string>{"Tool.Com"}, names_of(listing, found));
    find_matches(listing, "absent.exe", FILE_SEARCH_MASK, found);
    EXPECT_TRUE(found.empty());
  }
}

// Names of one letter case whose byte order is not their order in any case ("_" sorts
// between the capitals and the small letters), and a listing whose orders agree: every name
// is found by the index, asked in order, backwards and in the other case.
TEST(FindMatches, IndexFindsNamesOfOneCaseWhateverTheirOrderInAnyCase) {
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"AAB.EXE", "A_B.EXE", "A[.EXE", "B.EXE", "A^Z.COM"},
           {"P1.EXE", "P2.EXE", "P3.EXE", "Q.EXE"}}) {
    directory_listing listing;
    for (const std::string& name : names) listing.add(name, ENTRY_FILE);
    listing.sort_by_name();
    std::vector<std::uint32_t> found;
    std::vector<std::string> asked = names;
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> backwards(asked.rbegin(), asked.rend());
    for (const std::vector<std::string>* order : {&asked, &backwards}) {
      for (const std::string& name : *order) {
        std::string small = name;
        for (char& c : small) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        SCOPED_TRACE(small);
        find_matches(listing, small, FILE_SEARCH_MASK, found);
        EXPECT_EQ(std::vector<std::string>{name}, names_of(listing, found));
      }
    }
  }
}

TEST(WalkSubdirectories, NeitherDotsNorHiddenNorLinks) {
  directory_listing listing = sample();
  std::vector<std::uint32_t> found;
  walk_subdirectories(listing, found);
  EXPECT_EQ(std::vector<std::string>{"SUB"}, names_of(listing, found));
}

}  // namespace
