// The keyboard pause through a pseudo-terminal: prompt, go on, Escape, terminal restored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "classify/head_builder.h"
#include "e2e_support.h"

namespace {

const std::string& BANNER = ENGLISH_BANNER;
const std::string PROMPT = "Press any key to continue...";
const std::string CLEAR = "\r\x1b[K";
const std::string ESCAPE_MESSAGE = "\nEscape key pressed, program halted!!\n";

// EXID running on a pseudo-terminal, as at an interactive prompt.
struct terminal_run {
  int master = -1;
  int slave = -1;  // kept open to read the terminal's mode after the program ends
  pid_t pid = -1;
  termios initial_mode{};  // the terminal's mode before the program started
  std::string screen;  // everything the program wrote, "\r\n" turned back into "\n"
  std::string raw;

  terminal_run(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& typed_before_start) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    std::string slave_name = ptsname(master);
    slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(slave, &initial_mode);
    // Typed ahead in the terminal's normal mode, read once EXID runs. The terminal echoes
    // it on its own time: wait for the echo, so that EXID's raw mode cannot come first.
    type(typed_before_start);
    if (!typed_before_start.empty() && !wait_for(echo_of(typed_before_start))) return;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(EXID.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      setsid();
      int tty = open(slave_name.c_str(), O_RDWR);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execv(EXID.c_str(), argv.data());
      _exit(127);
    }
  }
  ~terminal_run() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(master);
    close(slave);
  }

  // What the terminal shows for keys typed in its normal mode: control bytes as "^X".
  static std::string echo_of(const std::string& keys) {
    std::string shown;
    for (char c : keys) {
      if (static_cast<unsigned char>(c) < 0x20) {
        shown += '^';
        shown += static_cast<char>(c + '@');
      } else {
        shown += c;
      }
    }
    return shown;
  }

  void type(const std::string& keys) {
    if (keys.empty()) return;
    EXPECT_EQ(static_cast<ssize_t>(keys.size()), write(master, keys.data(), keys.size()));
  }

  // Reads the screen until it holds `text` (true) or a few seconds pass (false).
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      read_some(200);
    }
    return true;
  }

  bool read_some(int timeout_ms) {
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    raw.append(buffer, static_cast<std::size_t>(n));
    screen = raw;
    // Each "\r\n" becomes "\n" by dropping its "\r".
    for (std::size_t at; (at = screen.find("\r\n")) != std::string::npos;) screen.erase(at, 1);
    return true;
  }

  // Waits for the program to end and reads what is left; its exit code, or -1.
  int finish(int* signal_number = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      read_some(50);
      if (std::chrono::steady_clock::now() > deadline) return -2;
    }
    pid = -1;
    while (read_some(50)) {
    }
    if (signal_number != nullptr) *signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  termios mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct pause_tree {
  scratch_dir dir;
  pause_tree() {
    write_file(dir / "A.COM", com(10).str());
    write_file(dir / "B.COM", com(10).str());
  }
};

const std::string LISTING =
    "\nDirectory: <current>\n"
    "A        COM      10    -   is a normal (or self-extracting) COMmand file\n"
    "B        COM      10    -   is a normal (or self-extracting) COMmand file\n"
    "\nTotal: 2 files and 0 sub-dir's  (OVR 0)\n"
    "Normal 2  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0\n"
    "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n";

TEST(Pause, AKeyHoldsTheListingAndASecondKeyGoesOn) {
  pause_tree tree;
  terminal_run run({}, tree.dir.path, "x");
  ASSERT_GT(run.pid, 0);
  termios before = run.initial_mode;
  ASSERT_TRUE(run.wait_for(PROMPT)) << run.screen;
  run.type(" ");
  EXPECT_EQ(0, run.finish());
  EXPECT_EQ("x" + BANNER + PROMPT + CLEAR + CLEAR + LISTING, run.screen);
  EXPECT_TRUE(same_mode(before, run.mode()));
}

TEST(Pause, EscapeAtEitherPointEndsTheRun) {
  {
    SCOPED_TRACE("Escape as the first key");
    pause_tree tree;
    terminal_run run({}, tree.dir.path, "\x1b");
    termios before = run.initial_mode;
    EXPECT_EQ(1, run.finish());
    EXPECT_EQ("^[" + BANNER + ESCAPE_MESSAGE, run.screen);
    EXPECT_TRUE(same_mode(before, run.mode()));
  }
  {
    SCOPED_TRACE("Escape at the prompt");
    pause_tree tree;
    terminal_run run({}, tree.dir.path, "x");
    termios before = run.initial_mode;
    ASSERT_TRUE(run.wait_for(PROMPT)) << run.screen;
    run.type("\x1b");
    EXPECT_EQ(1, run.finish());
    EXPECT_EQ("x" + BANNER + PROMPT + CLEAR + ESCAPE_MESSAGE, run.screen);
    EXPECT_TRUE(same_mode(before, run.mode()));
  }
}

TEST(Pause, ACursorKeyOnlyFlashesThePrompt) {
  pause_tree tree;
  terminal_run run({}, tree.dir.path, "\x1b[A");
  EXPECT_EQ(0, run.finish());
  EXPECT_EQ("^[[A" + BANNER + PROMPT + CLEAR + CLEAR + LISTING, run.screen);
}

TEST(Pause, BatchModeLeavesTheKeyUnread) {
  pause_tree tree;
  terminal_run run({"/B"}, tree.dir.path, "x");
  EXPECT_EQ(11, run.finish());
  EXPECT_EQ("x", run.screen);
}

TEST(Pause, SignalsAtThePromptRestoreTheTerminal) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    pause_tree tree;
    terminal_run run({}, tree.dir.path, "x");
    termios before = run.initial_mode;
    ASSERT_TRUE(run.wait_for(PROMPT)) << run.screen;
    EXPECT_FALSE(same_mode(before, run.mode())) << "raw while the program runs";
    kill(run.pid, signal_number);
    int ended_by = 0;
    EXPECT_EQ(-1, run.finish(&ended_by));
    EXPECT_EQ(signal_number, ended_by);
    EXPECT_TRUE(same_mode(before, run.mode()));
  }
}

}  // namespace
