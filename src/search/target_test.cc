// The target argument: directory test, directory prefix, file pattern, extension check.
#include "search/target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "scratch_files.h"

namespace {

// A scratch directory holding `directories` and `files`, the current directory while it lives.
struct scratch_cwd {
  // Must stand before `cwd`, which is built from its path; members are destroyed in reverse, so
  // `cwd` goes first.
  scratch_dir dir;
  working_directory cwd{dir.path};
  scratch_cwd(const std::vector<std::string>& directories, const std::vector<std::string>& files) {
    for (const std::string& d : directories) make_dirs(dir / d);
    for (const std::string& f : files) write_file(dir / f, "MZ");
    // Another test's "." may still be the directory kept from its last search.
    forget_kept_directories();
  }
};

struct target_case {
  std::string target;
  std::string marked;  // the target after the directory test
  std::string prefix;
  std::string pattern;
};

// Prefix and pattern are taken from the marked target, in the order prepare_targets works:
// unmarked, "SUB" would give the pattern "SUB.*" and no prefix. A refused extension would end the
// process inside make_file_pattern, so each case needs an accepted one.
void check(const target_case& c, const path_limits& limits) {
  SCOPED_TRACE("target \"" + c.target + "\"");
  std::string target = c.target;
  mark_directory_target(target);
  EXPECT_EQ(c.marked, target);
  EXPECT_EQ(c.prefix, make_directory_prefix(target, limits));
  EXPECT_EQ(c.pattern, make_file_pattern(target, limits));
}

TEST(Target, PrefixAndPatternWithDosLimits) {
  scratch_cwd tree({"SUB", "sub2"}, {"sub2/prog.exe", "LONGFILENAME.EXE", "PLAIN"});
  // Only the extension is upper-cased, so "prog.exe" gives "prog.EXE". It is also cut before the
  // table is asked, which is why "*.EXEC" passes as "*.EXE". "C:.." and "C:SUB/.." stay unmarked,
  // yet their prefixes are closed, since make_directory_prefix adds the separator itself.
  const target_case cases[] = {
      {"", "", "", "*.*"},
      {"C:", "C:", "C:", "*.*"},
      {"C:\\", "C:\\", "C:\\", "*.*"},
      {"\\", "\\", "\\", "*.*"},
      {"..", "..\\", "..\\", "*.*"},
      {".", ".\\", ".\\", "*.*"},
      {"SUB", "SUB\\", "SUB\\", "*.*"},
      {"sub", "sub\\", "sub\\", "*.*"},  // names match in any letter case
      {"SUB\\", "SUB\\", "SUB\\", "*.*"},
      {"SUB/", "SUB/", "SUB/", "*.*"},
      {"PROG", "PROG", "", "PROG.*"},
      {"PLAIN", "PLAIN", "", "PLAIN.*"},  // a file, not a directory
      {"SUB\\*.EXE", "SUB\\*.EXE", "SUB\\", "*.EXE"},
      {"sub2\\prog.exe", "sub2\\prog.exe", "sub2\\", "prog.EXE"},
      {"C:*.com", "C:*.com", "C:", "*.COM"},
      {"*.EXEC", "*.EXEC", "", "*.EXE"},
      {"LONGFILENAME.EXE", "LONGFILENAME.EXE", "", "LONGFILE.EXE"},
      {"SU?", "SU?\\", "SU?\\", "*.*"},
      {"S*", "S*", "", "S*.*"},
      {"*", "*", "", "*.*"},
      {".EXE", ".EXE", "", "*.EXE"},
      {"*.*", "*.*", "", "*.*"},
      {"sub\\*.exe", "sub\\*.exe", "sub\\", "*.EXE"},
      {"SUB/*.COM", "SUB/*.COM", "SUB/", "*.COM"},
      {"C:..", "C:..", "C:..\\", "*.*"},
      {"SUB\\..", "SUB\\..\\", "SUB\\..\\", "*.*"},
      // A path typed with "/" is closed with "/".
      {"SUB/..", "SUB/../", "SUB/../", "*.*"},
      {"SUB/.", "SUB/./", "SUB/./", "*.*"},
      {"C:SUB/..", "C:SUB/..", "C:SUB/../", "*.*"},
      {"..EXE", "..EXE", ".\\", "*.EXE"},
      {"  SUB\\*.C??", "  SUB\\*.C??", "SUB\\", "*.C??"},
      {"a:b:c.e*", "a:b:c.e*", "a:", "b:c.E*"},  // a colon elsewhere is a character
  };
  for (const target_case& c : cases) check(c, DOS_PATH_LIMITS);
}

TEST(Target, HostLimitsCutNothingButTheExtension) {
  // One directory name of 200 characters and its closing "/", longer than the DOS limits let
  // through.
  const std::string deep = std::string(200, 'd') + "/";
  const std::string long_name = "ABCDEFGHIJKLMNOPQRST";
  scratch_cwd tree({deep}, {});
  const target_case cases[] = {
      {long_name + ".EXE", long_name + ".EXE", "", long_name + ".EXE"},
      {deep + "*.exec", deep + "*.exec", deep, "*.EXE"},
  };
  for (const target_case& c : cases) check(c, HOST_PATH_LIMITS);
  // The 200 characters without the "/": the target then holds no "/", so the directory test closes
  // it with "\".
  std::string marked = deep.substr(0, 200);
  mark_directory_target(marked);
  EXPECT_EQ(deep.substr(0, 200) + "\\", marked);

  // The DOS limits cut the same targets.
  EXPECT_EQ("ABCDEFGH.EXE", make_file_pattern(long_name + ".EXE", DOS_PATH_LIMITS));
  // The cut input no longer reaches the "/", so what is left counts as a name: no prefix here, and
  // below eight characters of it with ".*" for the missing extension.
  EXPECT_EQ("", make_directory_prefix(deep + "*.EXE", DOS_PATH_LIMITS));
  EXPECT_EQ("dddddddd.*", make_file_pattern(deep + "*.EXE", DOS_PATH_LIMITS));
}

TEST(Target, HiddenDirectoryIsNotRecognised) {
  scratch_cwd tree({".hid"}, {});
  std::string target = ".hid";
  mark_directory_target(target);
  EXPECT_EQ(".hid", target);
  // With the separator typed, the split alone finds the prefix and the directory test is not
  // needed. Without it, ".hid" would split into an empty name and the extension ".hid".
  target = ".hid/";
  mark_directory_target(target);
  EXPECT_EQ(".hid/", target);
  EXPECT_EQ(".hid/", make_directory_prefix(target));
}

TEST(Target, HostPathsGetTheSeparatorTheyAreTypedWith) {
  scratch_cwd tree({"SUB"}, {});
  const std::string sub = tree.dir / "SUB";
  // The scratch path holds a "/", so the directory test appends "/" here, where a bare "SUB" gets
  // "\". "NONE" matches nothing and stays a file name under the scratch directory's prefix.
  const target_case cases[] = {
      {sub, sub + "/", sub + "/", "*.*"},
      {sub + "/", sub + "/", sub + "/", "*.*"},
      {tree.dir / "sub", tree.dir / "sub/", tree.dir / "sub/", "*.*"},
      {tree.dir / "*.COM", tree.dir / "*.COM", tree.dir.path + "/", "*.COM"},
      {tree.dir / "NONE", tree.dir / "NONE", tree.dir.path + "/", "NONE.*"},
  };
  for (const target_case& c : cases) check(c, HOST_PATH_LIMITS);
}

TEST(Target, PreparedInArgumentOrder) {
  scratch_cwd tree({"SUB"}, {"SUB/A.EXE"});
  // The repeated "SUB" is kept as a target of its own, and the empty argument stands for all files
  // of the current directory. Dereferencing the result relies on no extension here being refused.
  const std::vector<search_target> targets = *prepare_targets({"SUB", "", "sub\\a.exe", "SUB"});
  ASSERT_EQ(4u, targets.size());
  // Pattern first, then prefix, the other way round from target_case.
  const std::pair<std::string, std::string> expected[] = {
      {"*.*", "SUB\\"}, {"*.*", ""}, {"a.EXE", "sub\\"}, {"*.*", "SUB\\"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i].first, targets[i].pattern) << i;
    EXPECT_EQ(expected[i].second, targets[i].prefix) << i;
  }
  // A refused pattern in any target ends the run, as does the refused extension of a lone one.
  EXPECT_FALSE(prepare_targets({"SUB", "*.EXE", "*.BAT"}));
  // Typed without wildcards, but the only target: among several it would be passed over instead.
  EXPECT_FALSE(prepare_targets({"NOTES.TXT"}));
}

TEST(Target, AFileOfAnotherKindAmongSeveralIsPassedOver) {
  scratch_cwd tree({"SUB"}, {"SUB/A.EXE", "NOTES.TXT"});
  // "NOTES.TXT" is refused but typed without wildcards and one of six, so five targets remain,
  // still in argument order.
  const std::vector<search_target> targets =
      *prepare_targets({"SUB", "NOTES.TXT", "*.EXE", "sub/A.EXE", "PROG", ""});
  const struct {
    const char* argument;
    // "SUB" has no wildcard either, but once marked as a directory its name part is empty. "PROG"
    // counts as naming a file though none exists, because only the typed text is looked at.
    bool names_file;
  } expected[] = {{"SUB", false}, {"*.EXE", false}, {"sub/A.EXE", true}, {"PROG", true}, {"", false}};
  ASSERT_EQ(std::size(expected), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(expected[i].argument);
    EXPECT_EQ(expected[i].argument, targets[i].argument);
    EXPECT_EQ(expected[i].names_file, targets[i].names_file);
  }
}

TEST(Target, ExtensionsThatCannotMatchEndTheRun) {
  // "PROG.", "*." and "A.COMX." all have the extension ".", which is not a missing one and so is
  // not replaced by ".*". "X.C" and "X.EX" only begin like table entries: a shorter extension
  // matches only where the entry goes on with a blank.
  for (const char* target : {"*.BAT", "PROG.", "*.", "X.C", "X.EX", "*.?*", "A.COMX.", "*.E?X"}) {
    SCOPED_TRACE(target);
    // The call runs in a child process, so its exit does not end the test program; the empty
    // pattern accepts whatever it writes to stderr.
    EXPECT_EXIT(make_file_pattern(target), testing::ExitedWithCode(1), "");
  }
}

TEST(Target, EveryTableEntryIsAccepted) {
  for (std::size_t entry = 0; entry < extension_table.size(); entry += 4) {
    std::string extension(extension_table.substr(entry, 4));
    // The padding is dropped, so ".C* " is tried as ".C*" and the match of extensions shorter than
    // four characters is covered too.
    extension.erase(extension.find_last_not_of(' ') + 1);
    std::string lower = extension;
    // The cast matters because std::tolower is undefined for negative values other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SCOPED_TRACE(extension);
    // A refused entry would end the whole test process here, not fail an expectation; the
    // comparison below checks the upper-casing in place.
    check_pattern_extension(lower);
    EXPECT_EQ(extension, lower);
  }
}

}  // namespace
