// Program search along PATH and child programs, with child_probe standing in for the archivers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/posix_test_support.h"

namespace {

const std::vector<std::string> DASH_PATH_ARGS = {" ", "l", "-DIR/SFX.EXE"};

// PATH directories around a working directory that holds programs of its own.
struct program_fixture : ::testing::Test {
  scratch_dir scratch;
  working_directory here{scratch.path};
  program_fixture() {
    for (const char* directory : {"bin1", "bin2", "noexec", "dirbin", "dirbin/arj", "com", "zip",
                                  "zipcom", "lha", "noshell", "lower", "dos", "script", "badelf"}) {
      make_dir(directory);
    }
    for (const char* program :
         {"bin1/arj", "bin2/ARJ.EXE", "arj", "com/ARJ.COM", "com/ARJ.EXE", "zip/unzip",
          "zipcom/PKUNZIP.COM", "lha/lha", "lower/pkunzip.exe", "unzip"}) {
      make_link(CHILD_PROBE, program);
    }
    write_file("noexec/arj", "not executable", 0644);
    write_file("noshell/arj", "echo run by a shell\n", 0755);
    // A DOS program, executable on this host by its mode bits only.
    write_file("dos/ARJ.EXE", std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(120, '\0'), 0755);
    write_file("badelf/arj", "\x7f" "ELF but no program", 0755);
    write_file("script/arj", "#!/bin/sh\necho \"script $0 $*\"\n", 0755);
  }
};

// Sets or removes PATH for the life of the object.
struct path_variable {
  std::string saved;
  bool was_set;
  explicit path_variable(const char* value) {
    const char* old = ::getenv("PATH");
    was_set = old != nullptr;
    if (was_set) saved = old;
    if (value != nullptr) {
      ::setenv("PATH", value, 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ~path_variable() {
    if (was_set) {
      ::setenv("PATH", saved.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
};

std::string replace_at(std::string text, const std::string& directory) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
    text.replace(at, 1, directory);
  }
  return text;
}

// What a run prints: its own line, then what the child prints, then the result.
std::string run_between_lines(const char* path, const std::string& program,
                              const std::vector<std::string>& args, int stdout_fd = -1) {
  child_result run = run_child(
      [&] {
        start_console();
        path_variable variable(path);
        write_output("before\n");
        int result = run_and_wait(program, args);
        print_output("result %d\n", result);
        exit_process(0);
      },
      -1, stdout_fd);
  EXPECT_EQ(0, run.exit_code);
  return run.out;
}

TEST_F(program_fixture, RunsTheFirstProgramFoundByPathRules) {
  const struct {
    const char* path;  // nullptr: PATH not set; "@" stands for the scratch directory
    const char* program;
    const char* started_by;  // "" when nothing can be started
    const char* argv0;
  } cases[] = {
      {"bin1", "ARJ", "bin1/arj", "arj"},
      {"bin1/", "ARJ", "bin1/arj", "arj"},
      {"@/bin1", "ARJ", "@/bin1/arj", "arj"},
      {"noexec:bin2", "ARJ", "bin2/ARJ.EXE", "ARJ.EXE"},
      {"dirbin:bin2", "ARJ", "bin2/ARJ.EXE", "ARJ.EXE"},
      {"com:bin1", "ARJ", "com/ARJ.COM", "ARJ.COM"},
      {"dirbin:noexec", "ARJ", "", ""},
      {"nowhere", "ARJ", "", ""},
      // The working directory counts only as an empty element.
      {nullptr, "ARJ", "", ""},
      {"", "ARJ", "./arj", "arj"},
      {"nowhere:", "ARJ", "./arj", "arj"},
      {"noexec::bin1", "ARJ", "./arj", "arj"},
      // A file the host cannot start (no ELF program, no "#!" script) is passed over, and
      // never handed to a shell.
      {"noshell:bin1", "ARJ", "bin1/arj", "arj"},
      {"noshell", "ARJ", "", ""},
      {"dos:bin1", "ARJ", "bin1/arj", "arj"},
      {"dos:com", "ARJ", "com/ARJ.COM", "ARJ.COM"},
      // Chosen by its first bytes, it still cannot start: nothing runs.
      {"badelf:bin1", "ARJ", "", ""},
      // Host equivalents.
      {"zip", "PKUNZIP", "zip/unzip", "unzip"},
      {"zipcom:zip", "PKUNZIP", "zipcom/PKUNZIP.COM", "PKUNZIP.COM"},
      {"lower:zip", "PKUNZIP", "lower/pkunzip.exe", "pkunzip.exe"},
      {"lha", "LHARC", "lha/lha", "lha"},
      {"lha", "LHA", "lha/lha", "lha"},
      {"bin1:zip:lha", "PAK", "", ""},
      {"bin1:zip:lha", "HYPER", "", ""},
  };
  for (const auto& c : cases) {
    std::string path = c.path != nullptr ? replace_at(c.path, scratch.path) : "";
    SCOPED_TRACE(c.path != nullptr ? "PATH=" + path : "no PATH");
    std::string expected = "before\nresult -1\n";
    if (*c.started_by != '\0') {
      expected = "before\nran " + replace_at(c.started_by, scratch.path) + " as [" + c.argv0 +
                 "] [l] [./-DIR/SFX.EXE] sigpipe default\nresult 0\n";
    }
    EXPECT_EQ(expected, run_between_lines(c.path != nullptr ? path.c_str() : nullptr, c.program,
                                          DASH_PATH_ARGS));
  }
  // A "#!" script counts as a program.
  EXPECT_EQ("before\nscript script/arj l ./-DIR/SFX.EXE\nresult 0\n",
            run_between_lines("dos:script:bin1", "ARJ", DASH_PATH_ARGS));
}

TEST_F(program_fixture, ChildOutputFollowsEarlierOutputInAFileAndItsStatusComesBack) {
  int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  ::setenv("PROBE_EXIT_STATUS", "7", 1);
  run_between_lines("bin1", "ARJ", {" ", "l", "SUB/SFX.EXE"}, out);
  ::unsetenv("PROBE_EXIT_STATUS");
  // A child that a signal ends gives 128 + the signal, as a shell reports it.
  ::setenv("PROBE_SIGNAL", "15", 1);
  EXPECT_EQ("before\nran bin1/arj as [arj] [l] [X] sigpipe default\nresult 143\n",
            run_between_lines("bin1", "ARJ", {" ", "l", "X"}));
  ::unsetenv("PROBE_SIGNAL");
  ::close(out);
  int in = ::open("out.txt", O_RDONLY | O_CLOEXEC);
  char text[256] = {};
  ASSERT_GT(::read(in, text, sizeof text - 1), 0);
  ::close(in);
  EXPECT_STREQ("before\nran bin1/arj as [arj] [l] [SUB/SFX.EXE] sigpipe default\nresult 7\n", text);
}

TEST_F(program_fixture, CapturedOutputKeptApartFromTheProgramsOwn) {
  // The capture, its size, whether it was cut, and the result, all after the program's own line.
  auto captured = [](const char* path, const char* program, std::size_t limit) {
    child_result run = run_child([&] {
      start_console();
      path_variable variable(path);
      write_output("before\n");
      child_output out;
      out.text = "left from before";
      int result = run_and_capture(program, {" ", "l", "A/B.EXE"}, limit, out);
      print_output("result %d truncated %d [%s]\n", result, out.truncated, out.text.c_str());
      exit_process(0);
    });
    EXPECT_EQ(0, run.exit_code);
    return run.out;
  };
  const std::string listing = "ran bin1/arj as [arj] [l] [A/B.EXE] sigpipe default\n";
  EXPECT_EQ("before\nresult 0 truncated 0 [" + listing + "]\n", captured("bin1", "ARJ", 4096));
  EXPECT_EQ("before\nresult 0 truncated 0 [" + listing + "]\n",
            captured("bin1", "ARJ", listing.size()));
  EXPECT_EQ("before\nresult 0 truncated 1 [" + listing.substr(0, listing.size() - 1) + "]\n",
            captured("bin1", "ARJ", listing.size() - 1));
  EXPECT_EQ("before\nresult -1 truncated 0 []\n", captured("bin1", "NOSUCH", 4096));
}

TEST_F(program_fixture, CaptureEndsWithTheChildEvenWhenItLeavesTheOutputOpen) {
  // The archiver ends at once, but a process it started keeps its output open for 10 seconds.
  make_dir("lingering");
  write_file("lingering/arj", "#!/bin/sh\n/bin/sleep 10 2>/dev/null </dev/null &\necho listed\n", 0755);
  path_variable variable("lingering");
  child_output out;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(0, run_and_capture("ARJ", {" ", "l", "X.EXE"}, 4096, out));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ("listed\n", out.text);
}

TEST_F(program_fixture, ChildRunsWithTheTerminalInItsNormalMode) {
  pty_child child;
  start_on_pty(child, [] {
    start_console();
    ::setenv("PATH", "bin1", 1);
    int result = run_and_wait("ARJ", {" ", "l", "A/B.EXE"});
    termios mode;
    bool raw = ::tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
    print_output("result %d raw %d;", result, raw);
  });
  EXPECT_EQ(
      "ran bin1/arj as [arj] [l] [A/B.EXE] tty icanon echo sigpipe default\r\n"
      "result 0 raw 1;",
      read_until(child.master, ";"));
  child_result end = wait_for_child(child.pid);
  child.pid = -1;
  EXPECT_EQ(0, end.exit_code);
}

TEST_F(program_fixture, FindOnPathLooksForTheNameOrItsHostEquivalent) {
  const struct {
    const char* path;
    const char* name;
    bool found;
  } cases[] = {
      {"zip", "PKUNZIP.EXE", true},    {"zipcom", "PKUNZIP.EXE", false},
      {"zipcom", "PKUNZIP.COM", true}, {"lha", "LHA.EXE", true},
      {"bin1:zip", "LHA.EXE", false},  {"bin2", "ARJ.EXE", true},
      {"dirbin:noexec", "arj", false}, {nullptr, "PKUNZIP.EXE", false},
      {"dos", "ARJ.EXE", false},       {"dos:bin1", "ARJ.EXE", true},
      {"", "PKUNZIP.EXE", true},       {"bin1::", "PKUNZIP.EXE", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path != nullptr ? c.path : "(no PATH)") + " " + c.name);
    path_variable variable(c.path);
    EXPECT_EQ(c.found, find_on_path(c.name));
  }
}

}  // namespace
