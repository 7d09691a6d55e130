// Directories held by descriptor: a deep chain in a few descriptors, opened again on the way up.
#include "platform/directory_posix.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/posix_test_support.h"

namespace {

constexpr int LEVELS = 40;  // well past the descriptors kept open

// F<level>.EXE, appended piece by piece (GCC 12 takes "F" + std::string for an overlapping copy).
std::string exe_name(int level) {
  std::string name(1, 'F');
  name.append(std::to_string(level)).append(".EXE");
  return name;
}

// scratch/d/d/.../d, LEVELS deep; beside each d a directory s holding F<level>.EXE.
struct directory_chain {
  scratch_dir scratch;
  std::vector<dos_directory> chain;  // the target's directory, then one per level
  directory_chain() {
    std::string path = scratch.path;
    for (int level = 0; level < LEVELS; ++level) {
      write_file(path + "/s/" + exe_name(level), "MZ");
      path += "/d";
      make_dir(path);
    }
  }
  ~directory_chain() {
    while (!chain.empty()) {
      close_directory(chain.back());
      chain.pop_back();
    }
  }
  // Opens the whole chain; false when a level does not open.
  bool open_chain() {
    chain.emplace_back();
    if (!open_directory(scratch.path + "/", chain.back())) return false;
    for (int level = 1; level <= LEVELS; ++level) {
      chain.emplace_back();
      if (!open_subdirectory(chain[chain.size() - 2], "d", chain.back())) return false;
    }
    return true;
  }
  // Closes the deepest directory, then names the EXE files of the s beside it.
  std::string close_and_list_sibling() {
    close_directory(chain.back());
    chain.pop_back();
    dos_directory sibling;
    if (!open_subdirectory(chain.back(), "s", sibling)) return "(s not opened)";
    find_record record;
    std::string names;
    for (bool more = find_first_in(sibling, "*.EXE", FILE_SEARCH_MASK, record); more;
         more = find_next(record)) {
      names += record.name;
    }
    close_directory(sibling);
    return names;
  }
};

TEST(DirectoryChain, ADeepChainHoldsFewDescriptorsAndComesBackUpLevelByLevel) {
  directory_chain tree;
  const int free_before = lowest_free_descriptor();
  ASSERT_TRUE(tree.open_chain());
  EXPECT_LE(lowest_free_descriptor() - free_before, 20) << "a descriptor per level is kept";
  for (int level = LEVELS - 1; level >= 0; --level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(exe_name(level), tree.close_and_list_sibling());
  }
  close_directory(tree.chain.back());
  tree.chain.pop_back();
  EXPECT_EQ(free_before, lowest_free_descriptor());
}

// The deepest directory moves out of the tree, so its ".." no longer leads back: the closed
// levels above are found again by name, and only when each is still the directory it was.
TEST(DirectoryChain, ClosedLevelsAreFoundAgainByNameOnlyWhenUnchanged) {
  const struct {
    const char* what;
    bool replace_level_2;
    std::string sibling_of_top;
  } cases[] = {
      {"the levels above unchanged", false, exe_name(LEVELS / 2 - 1)},
      {"level 2 replaced by another directory", true, "(s not opened)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    directory_chain fresh;
    ASSERT_TRUE(fresh.open_chain());
    // Up to halfway: the levels above it were closed on the way down.
    while (fresh.chain.size() > LEVELS / 2 + 1) {
      close_directory(fresh.chain.back());
      fresh.chain.pop_back();
    }
    std::string top = fresh.scratch.path;
    for (std::size_t level = 1; level < fresh.chain.size(); ++level) top += "/d";
    ASSERT_EQ(0, ::rename(top.c_str(), (fresh.scratch / "moved").c_str()));
    if (c.replace_level_2) {
      // Another directory under the same name, with the levels below moved into it.
      const std::string level_2 = fresh.scratch / "d/d";
      ASSERT_EQ(0, ::rename(level_2.c_str(), (fresh.scratch / "old").c_str()));
      make_dir(level_2);
      ASSERT_EQ(0, ::rename((fresh.scratch / "old/d").c_str(), (level_2 + "/d").c_str()));
    }
    EXPECT_EQ(c.sibling_of_top, fresh.close_and_list_sibling());
  }
}

}  // namespace
