// Directories of a walk opened by each thread itself: by name below the nearest one open, never
// through a link, and only when they are still the directories that were listed.
#include "platform/host_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/posix_test_support.h"

namespace {

// The walk's record of `path` below `parent` (a target's directory when there is none), with
// the identity it has now, as its listing would have taken it.
std::shared_ptr<host_directory> listed(std::shared_ptr<host_directory> parent,
                                       const std::string& name, const std::string& path) {
  auto directory = std::make_shared<host_directory>();
  directory->parent = std::move(parent);
  directory->name = name;
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) directory->identity = {true, status.st_dev, status.st_ino};
  return directory;
}

TEST(DirectoryFd, OpensAChainAndPassesOverWhatTookADirectorysPlace) {
  scratch_dir dir;
  write_file(dir / "A/B/C/FILE.EXE", "MZ");
  make_dirs(dir / "OTHER");
  auto top = listed(nullptr, dir.path + "/", dir.path);
  auto a = listed(top, "A", dir / "A");
  auto b = listed(a, "B", dir / "A/B");
  auto c = listed(b, "C", dir / "A/B/C");
  {
    directory_cache cache;
    failure why;
    const int fd = directory_fd(cache, c, &why);
    ASSERT_GE(fd, 0);
    struct stat status;
    ASSERT_EQ(0, ::fstatat(fd, "FILE.EXE", &status, 0));
    EXPECT_EQ(host_path_of(*c, "FILE.EXE"), dir / "A/B/C/FILE.EXE");
  }
  const struct {
    const char* what;
    void (*change)(const std::string& root);
  } cases[] = {
      {"B replaced by a link to another directory",
       [](const std::string& root) {
         ::rename((root + "/A/B").c_str(), (root + "/A/B.old").c_str());
         EXPECT_EQ(0, ::symlink((root + "/A/B.old").c_str(), (root + "/A/B").c_str()));
       }},
      {"C replaced by another directory of its name",
       [](const std::string& root) {
         ::rename((root + "/A/B/C").c_str(), (root + "/A/B/C.old").c_str());
         ::mkdir((root + "/A/B/C").c_str(), 0755);
       }},
      {"C replaced by a file", [](const std::string& root) {
         ::rename((root + "/A/B/C").c_str(), (root + "/A/B/C.old").c_str());
         write_file(root + "/A/B/C", "x");
       }}};
  for (const auto& c_case : cases) {
    SCOPED_TRACE(c_case.what);
    scratch_dir fresh;
    write_file(fresh / "A/B/C/FILE.EXE", "MZ");
    auto t = listed(nullptr, fresh.path + "/", fresh.path);
    auto fa = listed(t, "A", fresh / "A");
    auto fb = listed(fa, "B", fresh / "A/B");
    auto fc = listed(fb, "C", fresh / "A/B/C");
    c_case.change(fresh.path);
    directory_cache cache;
    failure why;
    EXPECT_EQ(-1, directory_fd(cache, fc, &why));
    EXPECT_EQ(FAILURE_NONE, why.cause);
  }
}

// A deep chain, past what one call opens, keeps no more descriptors than its cache holds.
TEST(DirectoryFd, ADeepChainHoldsFewDescriptors) {
  scratch_dir dir;
  std::string path = dir.path;
  auto d = listed(nullptr, dir.path + "/", dir.path);
  for (int level = 0; level < 1500; ++level) {
    path += "/D";
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
    d = listed(d, "D", path);
  }
  const int free_before = lowest_free_descriptor();
  {
    directory_cache cache;
    cache.most = 4;
    ASSERT_GE(directory_fd(cache, d), 0);
    EXPECT_LE(lowest_free_descriptor() - free_before, 4);
  }
  EXPECT_EQ(free_before, lowest_free_descriptor());
}

}  // namespace
