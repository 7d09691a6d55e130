// What a run passes over is named on standard error, one warning each, in both builds and with
// either reader count; the listing on standard output stays what it is without it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "classify/head_builder.h"
#include "e2e_support.h"

namespace {

struct build_words {
  const std::string& program;
  std::string name, denied;
};

const build_words BUILDS[] = {
    {EXID, "exid", "Permission denied"},
    {EXID_NL, "exid-nl", "Toegang geweigerd"},
};

// Runs as a user without privileges (where the tests run as root, root reads everything): a
// file and a directory closed to it, a directory it may list but not enter, and with
// --archives an archive it may not read.
TEST(PassedOver, WhatCannotBeReadIsNamedOnceInTheScansOrder) {
  scratch_dir scratch;
  const std::string tree = scratch / "tree";
  const std::string plain = com(10).str();
  for (const char* name : {"PROG.COM", "SECRET.COM", "DARK.ZIP", "LOCKED/IN.COM", "NOX/IN.COM",
                           "OPEN/IN.COM"}) {
    write_file(tree + "/" + name, plain);
  }
  for (const char* name : {"SECRET.COM", "DARK.ZIP", "LOCKED"}) {
    ASSERT_EQ(0, ::chmod((tree + "/" + name).c_str(), 0));
  }
  // Listed, but nothing in it can be opened.
  ASSERT_EQ(0, ::chmod((tree + "/NOX").c_str(), 0644));
  for (const build_words& b : BUILDS) {
    std::vector<std::string> command = unprivileged_command(b.program, scratch, tree + "/PROG.COM");
    if (command.empty()) GTEST_SKIP() << "no unprivileged user that can run the program here";
    const std::string warnings = b.name + ": SECRET.COM: " + b.denied + "\n" +
                                 b.name + ": LOCKED: " + b.denied + "\n" +
                                 b.name + ": NOX/IN.COM: " + b.denied + "\n";
    const struct {
      std::vector<std::string> args;
      std::string err;
    } cases[] = {
        {{"/D"}, warnings},
        {{"/D", "--jobs", "1"}, warnings},
        {{"/D", "--json"}, warnings},
        {{"/D", "--quiet"}, ""},
#ifdef EXID_WITHOUT_ARCHIVES_PATH
        // An archive comes after the files of its directory.
        {{"/D", "--archives"}, b.name + ": SECRET.COM: " + b.denied + "\n" + b.name +
                                   ": DARK.ZIP: " + b.denied + "\n" + b.name + ": LOCKED: " +
                                   b.denied + "\n" + b.name + ": NOX/IN.COM: " + b.denied + "\n"},
#endif
    };
    // What the run shows of what it can read: the same tree without what it cannot.
    scratch_dir open_tree;
    for (const char* name : {"PROG.COM", "OPEN/IN.COM"}) write_file(open_tree / name, plain);
    std::filesystem::create_directory(open_tree / "LOCKED");
    std::filesystem::create_directory(open_tree / "NOX");
    for (const auto& c : cases) {
      std::vector<std::string> args(command.begin() + 1, command.end());
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(testing::PrintToString(args));
      const run_result r = run_program(command[0], args, in_dir(tree));
      const run_result readable = run_program(b.program, c.args, in_dir(open_tree.path));
      EXPECT_EQ(0, r.exit_code);
      EXPECT_EQ(readable.out, r.out);
      EXPECT_EQ(c.err, r.err);
    }
  }
}

}  // namespace
