// Reading ahead end to end: every run lists the same bytes and exits with the same code as
// the sequential run, whatever the reader count and however few descriptors are left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// A plain MZ head of `size` bytes whose header announces `announced` bytes.
std::string exe(std::size_t size, std::size_t announced, char mark) {
  std::string data(size, mark);
  data[0] = 'M';
  data[1] = 'Z';
  data[2] = static_cast<char>(announced % 512);
  data[3] = static_cast<char>(announced % 512 >> 8);
  data[4] = static_cast<char>((announced + 511) / 512);
  data[5] = 0;
  data[8] = 2;
  data[9] = 0;
  return data;
}

// Directories four deep, files of every kind the walk meets, and some it passes over.
struct walk_tree {
  scratch_dir dir;
  walk_tree() {
    for (int d = 0; d < 6; ++d) {
      std::string sub = "D" + std::to_string(d) + (d % 2 ? "/sub/deeper" : "");
      for (int i = 0; i < 30; ++i) {
        std::string name = sub + "/P" + std::to_string(i);
        write_file(dir / (name + ".EXE"), exe(600 + 97 * i, 600 + 97 * i + (i % 4 ? 0 : 5), 'a' + d));
        write_file(dir / (name + ".com"), std::string(10 + i, static_cast<char>(0x90)));
      }
      write_file(dir / (sub + "/NOTES.TXT"), "text");
      write_file(dir / (sub + "/OVERLAY.OVL"), exe(900, 700, 'o'));
    }
    write_file(dir / "D2/PK.EXE", exe(3000, 3000, 'x').replace(0x1C, 8, "\x01\x10PKLITE"));
    make_fifo(dir / "D3/FIFO.EXE");
    make_link("nowhere.exe", dir / "D3/DANGLING.COM");
    make_link("../D0/P1.EXE", dir / "D3/LINKED.EXE");
  }
};

// The sequential run's output and exit code, then the same arguments with readers.
void expect_same_as_sequential(const walk_tree& tree, const std::vector<std::string>& args) {
  std::vector<std::string> sequential_args = {"--jobs", "1"};
  sequential_args.insert(sequential_args.end(), args.begin(), args.end());
  run_result sequential = run_program(EXID, sequential_args, in_dir(tree.dir.path));
  const std::string before = snapshot_tree(tree.dir.path);
  for (const char* jobs : {"--jobs=2", "--jobs=16", "--jobs=256"}) {
    std::vector<std::string> parallel_args = {jobs};
    parallel_args.insert(parallel_args.end(), args.begin(), args.end());
    SCOPED_TRACE(testing::PrintToString(parallel_args));
    run_result parallel = run_program(EXID, parallel_args, in_dir(tree.dir.path));
    EXPECT_EQ(sequential.out, parallel.out);
    EXPECT_EQ(sequential.exit_code, parallel.exit_code);
  }
  // Without --jobs, and with as few descriptors as a tight shell gives.
  std::vector<std::string> shell = {"-c", "ulimit -n 32 && exec \"$0\" \"$@\"", EXID};
  shell.insert(shell.end(), args.begin(), args.end());
  run_result limited = run_program("/bin/sh", shell, in_dir(tree.dir.path));
  EXPECT_EQ(sequential.out, limited.out);
  EXPECT_EQ(sequential.exit_code, limited.exit_code);
  EXPECT_EQ(before, snapshot_tree(tree.dir.path));
}

TEST(ReadAhead, SameOutputAndExitCodeAsTheSequentialRun) {
  walk_tree tree;
  const std::string listing = run_program(EXID, {"/D"}, in_dir(tree.dir.path)).out;
  ASSERT_NE(std::string::npos, listing.find("P29")) << "fixture";
  ASSERT_NE(std::string::npos, listing.find("PKlite")) << "fixture";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"/D"}, {"/A", "/D"}, {"/T", "/RO", "/D"}, {"/RN", "/D"},
        {"/D", "D1\\P1*.*"}, {"D3"}, {"/B", "/D"}, {"/B", "/CP", "/D"}, {"/D", "--all-names"},
        {"/A", "/D", "--all-names"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    expect_same_as_sequential(tree, args);
  }
}

TEST(ReadAhead, WalkTooWideToForeseeGoesOnWithoutReaders) {
  scratch_dir dir;
  for (int i = 0; i < 2100; ++i) make_dir(dir / ("S" + std::to_string(10000 + i)));
  write_file(dir / "S10000/FIRST.COM", "\x90");
  write_file(dir / "S12099/LAST.COM", "\x90");
  run_result sequential = run_program(EXID, {"--jobs", "1", "/D"}, in_dir(dir.path));
  ASSERT_NE(std::string::npos, sequential.out.find("LAST")) << "fixture";
  run_result parallel = run_program(EXID, {"--jobs", "8", "/D"}, in_dir(dir.path));
  EXPECT_EQ(sequential.out, parallel.out);
  EXPECT_EQ(sequential.exit_code, parallel.exit_code);
}

// A reader that cannot get memory gives its work up and the scan ends the run as its own
// failed allocation does: the listing so far, the message, exit 1, nothing on standard error
// (a sanitizer's report would be there) and no byte in the listing that is not the program's.
// Whatever the end, no destructor of the exit runs beside another thread. A run whose readers
// never got as far as the failing allocation (the main thread may examine every file while the
// host holds them back) lists everything.
TEST(ReadAhead, MemoryRunningOutOnAReaderEndsTheRunWithTheMessage) {
  walk_tree tree;
  for (int d = 0; d < 40; ++d) {
    for (int i = 0; i < 10; ++i) {
      write_file(tree.dir / ("W" + std::to_string(d) + "/Q" + std::to_string(i) + ".EXE"),
                 exe(700 + i, 700 + i, 'w'));
    }
  }
  const std::string full = run_program(EXID, {"--jobs", "1", "/D"}, in_dir(tree.dir.path)).out;
  const std::string message = "\nError, not enough memory!!\n";
  const char* asan = std::getenv("ASAN_OPTIONS");
  scratch_dir marks;  // beside the tree, not in it
  for (const char* after : {"-1", "0", "3", "40"}) {
    for (const char* jobs : {"--jobs=2", "--jobs=16"}) {
      SCOPED_TRACE(std::string(jobs) + ", failing after " + after);
      run_options options = in_dir(tree.dir.path);
      options.env["LD_PRELOAD"] = FAILING_NEW_LIBRARY;
      options.env["EXID_TEST_NEW_FAILS_AFTER"] = after;
      options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
      const std::string mark = marks / "failed";
      ::unlink(mark.c_str());
      options.env["EXID_TEST_NEW_FAILURE_MARK"] = mark;
      run_result r = run_program(EXID, {jobs, "/D"}, options);
      EXPECT_EQ("", r.err);
      const bool failed = ::access(mark.c_str(), F_OK) == 0;
      if (std::string(after) == "-1") {
        EXPECT_FALSE(failed);
      }
      if (!failed) {
        // Never failing: the readers end before the exit, which has the main thread alone.
        EXPECT_EQ(full, r.out);
        EXPECT_EQ(0, r.exit_code);
        continue;
      }
      EXPECT_EQ(1, r.exit_code);
      ASSERT_TRUE(r.out.ends_with(message)) << r.out;
      const std::string listed = r.out.substr(0, r.out.size() - message.size());
      EXPECT_TRUE(full.starts_with(listed)) << listed;
    }
  }
}

TEST(ReadAhead, JobsOptionTakesOneToTwoHundredFiftySixReaders) {
  walk_tree tree;
  run_result unknown = run_program(EXID, {"/X"}, in_dir(tree.dir.path));
  ASSERT_EQ(1, unknown.exit_code);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--jobs"}, {"--jobs=0"}, {"--jobs", "257"}, {"--jobs="},
        {"--jobs=4x"}, {"--jobs", "-1"}, {"--jobs", "/D"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    run_result r = run_program(EXID, args, in_dir(tree.dir.path));
    EXPECT_EQ(unknown.out, r.out);
    EXPECT_EQ(unknown.exit_code, r.exit_code);
  }
}

}  // namespace
