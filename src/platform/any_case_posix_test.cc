// Directories typed in another letter case than stored: found by find, open and the child path.
#include "platform/any_case_posix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/posix_test_support.h"

namespace {

// Gives the names in the order the search yields them, or an empty vector when find_first finds
// nothing. The loop tests at its end because find_first has already filled `record` with the first
// match.
std::vector<std::string> found_names(const std::string& path, std::uint8_t mask) {
  std::vector<std::string> names;
  find_record record;
  if (!find_first(path, mask, record)) return names;
  do names.push_back(record.name);
  while (find_next(record));
  return names;
}

TEST(AnyCase, DirectoriesTypedInAnotherCaseAreFound) {
  scratch_dir scratch;
  make_dirs(scratch / "GAMES/Doom");
  make_dirs(scratch / "games2");
  write_file(scratch / "GAMES/Doom/DOOM.EXE", "MZ");
  working_directory here(scratch.path);

  EXPECT_EQ(std::vector<std::string>{"DOOM.EXE"}, found_names("games\\doom\\*.*", 0x27));
  EXPECT_EQ(std::vector<std::string>{"DOOM.EXE"}, found_names("GAMES/DOOM/*.EXE", 0x27));
  EXPECT_EQ(std::vector<std::string>{"Doom"}, found_names("games\\doom", 0x10));
  EXPECT_TRUE(found_names("games\\nowhere\\*.*", 0x27).empty());
  // A longer name that merely starts alike must not lead into GAMES: games2 exists as typed but
  // holds no doom.
  EXPECT_TRUE(found_names("games2\\doom\\*.*", 0x27).empty());

  std::optional<dos_file> file = open_file("games\\DOOM\\DOOM.EXE");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(2u, file->size);
  close_file(*file);
  EXPECT_FALSE(open_file("games\\DOOM\\doom.exe").has_value()) << "the file name is as found";

  std::string resolved;
  // Without `whole` only games/doom is matched in any case, and the last component is carried over
  // as typed.
  EXPECT_TRUE(resolve_any_case("games/doom/DOOM.EXE", false, resolved));
  EXPECT_EQ("GAMES/Doom/DOOM.EXE", resolved);
  // With `whole` the last component is matched too, so DOOM becomes Doom.
  EXPECT_TRUE(resolve_any_case(scratch.path + "/games/DOOM", true, resolved));
  EXPECT_EQ(scratch.path + "/GAMES/Doom", resolved);
  EXPECT_FALSE(resolve_any_case("GAMES/Doom/DOOM.EXE", false, resolved)) << "exists as typed";
  // A bare name has no directory component to resolve.
  EXPECT_FALSE(resolve_any_case("DOOM.EXE", false, resolved));
}

TEST(AnyCase, TheFirstInByteOrderWinsWhenSeveralMatch) {
  scratch_dir scratch;
  make_dirs(scratch / "Tools");
  make_dirs(scratch / "TOOLS");
  write_file(scratch / "Tools/A.COM", "x");
  write_file(scratch / "TOOLS/B.COM", "x");
  working_directory here(scratch.path);
  // 'O' (0x4F) sorts before 'o' (0x6F), so TOOLS is taken before Tools.
  EXPECT_EQ(std::vector<std::string>{"B.COM"}, found_names("tools\\*.*", 0x27));
  // A directory that exists as typed is used directly, whatever its place in byte order.
  EXPECT_EQ(std::vector<std::string>{"A.COM"}, found_names("Tools\\*.*", 0x27));
}

TEST(AnyCase, ADirectoryRenamedDuringTheRunIsFoundAgain) {
  scratch_dir scratch;
  make_dirs(scratch / "GAMES");
  write_file(scratch / "GAMES/DOOM.EXE", "MZ");
  working_directory here(scratch.path);
  forget_kept_directories();
  for (const char* stored : {"GAMES", "Games"}) {
    SCOPED_TRACE(stored);
    if (std::string(stored) == "Games") {
      // Runs on the second pass only, after the first open has resolved games to GAMES, so a
      // resolution kept from then no longer opens.
      ASSERT_EQ(0, std::rename((scratch / "GAMES").c_str(), (scratch / "Games").c_str()));
    }
    std::optional<dos_file> file = open_file("games\\DOOM.EXE");
    ASSERT_TRUE(file.has_value());
    close_file(*file);
  }
  forget_kept_directories();
}

}  // namespace
