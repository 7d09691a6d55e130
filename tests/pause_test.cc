// The keyboard and the terminal through a pseudo-terminal: the pause, Escape, output that
// goes elsewhere, job control, signals and running out of memory, the terminal restored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "classify/head_builder.h"
#include "e2e_support.h"
#include "sfx_fixtures.h"

namespace {

const std::string& BANNER = ENGLISH_BANNER;
const std::string PROMPT = "Press any key to continue...";
const std::string CLEAR = "\r\x1b[K";
const std::string ESCAPE_MESSAGE = "\nEscape key pressed, program halted!!\n";

// Reads what the terminal at `master` shows within `timeout_ms` into `raw`; `screen` is
// then `raw` with "\r\n" turned back into "\n". False when nothing came.
bool read_terminal(int master, int timeout_ms, std::string& raw, std::string& screen) {
  pollfd fd = {master, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  ssize_t n = read(master, buffer, sizeof buffer);
  if (n <= 0) return false;
  raw.append(buffer, static_cast<std::size_t>(n));
  screen = raw;
  for (std::size_t at; (at = screen.find("\r\n")) != std::string::npos;) screen.replace(at, 2, "\n");
  return true;
}

// Reads the terminal until `screen` holds `text` (true) or ten seconds pass (false).
bool read_terminal_until(int master, const std::string& text, std::string& raw, std::string& screen) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (screen.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    read_terminal(master, 200, raw, screen);
  }
  return true;
}

// How interactive_run starts its program: EXID itself unless `argv` says otherwise.
struct launch {
  std::vector<std::string> argv;  // program and arguments; empty for EXID with the run's args
  int stdout_fd = -1;             // standard output when not the terminal
  bool pager_holds_terminal = false;  // the terminal in a pager's mode before the start
  unsigned short columns = 0;     // the terminal's width; 0 leaves it untold
};

// EXID running on a pseudo-terminal, as at an interactive prompt, with keys typed ahead.
struct interactive_run {
  terminal_run terminal;  // its slave is kept open to read the mode after the program ends
  termios holder_mode{};  // the mode a pager set, with launch::pager_holds_terminal
  std::string screen;  // everything the program wrote, "\r\n" turned back into "\n"
  std::string raw;

  interactive_run(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& typed_before_start, const launch& how = {}) {
    if (!open_terminal(terminal)) return;
    if (how.columns != 0) {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = how.columns;
      ioctl(terminal.slave, TIOCSWINSZ, &size);
    }
    if (how.pager_holds_terminal) {
      // Keys one by one without echo, and reads that never wait, as a pager sets it.
      holder_mode = terminal.original;
      holder_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      holder_mode.c_cc[VMIN] = 0;
      holder_mode.c_cc[VTIME] = 0;
      tcsetattr(terminal.slave, TCSANOW, &holder_mode);
      type(typed_before_start);
    } else {
      // Typed ahead in the terminal's normal mode, read once EXID runs. The terminal echoes
      // it on its own time: wait for the echo, so that EXID's raw mode cannot come first.
      type(typed_before_start);
      if (!typed_before_start.empty() && !wait_for(echo_of(typed_before_start))) return;
    }
    std::vector<std::string> words = how.argv.empty() ? exid_command(EXID, args) : how.argv;
    launch_on_terminal(terminal, words, cwd, how.stdout_fd);
  }
  ~interactive_run() {
    if (terminal.pid > 0) {
      kill(terminal.pid, SIGKILL);
      waitpid(terminal.pid, nullptr, 0);
    }
    close(terminal.master);
    close(terminal.slave);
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
    EXPECT_EQ(static_cast<ssize_t>(keys.size()), write(terminal.master, keys.data(), keys.size()));
  }

  // Reads the screen until it holds `text` (true) or a few seconds pass (false).
  bool wait_for(const std::string& text) { return read_terminal_until(terminal.master, text, raw, screen); }

  bool read_some(int timeout_ms) { return read_terminal(terminal.master, timeout_ms, raw, screen); }

  // Waits for the program to end and reads what is left; its exit code, -1 when a signal
  // ended it, -2 when it was still running after a few seconds and had to be killed.
  int finish(int* signal_number = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(terminal.pid, &status, WNOHANG) == 0) {
      read_some(50);
      if (std::chrono::steady_clock::now() > deadline) {
        kill(terminal.pid, SIGKILL);
        waitpid(terminal.pid, nullptr, 0);
        terminal.pid = -1;
        return -2;
      }
    }
    terminal.pid = -1;
    while (read_some(50)) {
    }
    if (signal_number != nullptr) *signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  termios mode() const {
    termios t{};
    tcgetattr(terminal.slave, &t);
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
  interactive_run run({}, tree.dir.path, "x");
  ASSERT_GT(run.terminal.pid, 0);
  termios before = run.terminal.original;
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
    interactive_run run({}, tree.dir.path, "\x1b");
    termios before = run.terminal.original;
    EXPECT_EQ(1, run.finish());
    EXPECT_EQ("^[" + BANNER + ESCAPE_MESSAGE, run.screen);
    EXPECT_TRUE(same_mode(before, run.mode()));
  }
  {
    SCOPED_TRACE("Escape at the prompt");
    pause_tree tree;
    interactive_run run({}, tree.dir.path, "x");
    termios before = run.terminal.original;
    ASSERT_TRUE(run.wait_for(PROMPT)) << run.screen;
    run.type("\x1b");
    EXPECT_EQ(1, run.finish());
    EXPECT_EQ("x" + BANNER + PROMPT + CLEAR + ESCAPE_MESSAGE, run.screen);
    EXPECT_TRUE(same_mode(before, run.mode()));
  }
}

TEST(Pause, ACursorKeyOnlyFlashesThePrompt) {
  pause_tree tree;
  interactive_run run({}, tree.dir.path, "\x1b[A");
  EXPECT_EQ(0, run.finish());
  EXPECT_EQ("^[[A" + BANNER + PROMPT + CLEAR + CLEAR + LISTING, run.screen);
}

TEST(Pause, BatchModeLeavesTheKeyUnread) {
  pause_tree tree;
  interactive_run run({"/B"}, tree.dir.path, "x");
  EXPECT_EQ(11, run.finish());
  EXPECT_EQ("x", run.screen);
}

// Every catchable signal whose default ends the process: the terminal gets its mode back,
// then the signal ends the process. Ctrl-C and Ctrl-\ are typed, the others sent.
TEST(Pause, SignalsAtThePromptRestoreTheTerminal) {
  const struct {
    int signal_number;
    const char* typed;  // nullptr: sent with kill
  } signals[] = {
      {SIGINT, "\x03"},   {SIGQUIT, "\x1c"}, {SIGINT, nullptr},     {SIGTERM, nullptr},
      {SIGHUP, nullptr},  {SIGQUIT, nullptr}, {SIGUSR1, nullptr},   {SIGUSR2, nullptr},
      {SIGALRM, nullptr}, {SIGXCPU, nullptr}, {SIGXFSZ, nullptr},   {SIGABRT, nullptr},
      {SIGVTALRM, nullptr}, {SIGPROF, nullptr}, {SIGRTMIN, nullptr}, {SIGRTMAX, nullptr},
  };
  for (const auto& s : signals) {
    SCOPED_TRACE(std::string(strsignal(s.signal_number)) + (s.typed != nullptr ? ", typed" : ""));
    pause_tree tree;
    interactive_run run({}, tree.dir.path, "x");
    termios before = run.terminal.original;
    ASSERT_TRUE(run.wait_for(PROMPT)) << run.screen;
    EXPECT_FALSE(same_mode(before, run.mode())) << "raw while the program runs";
    if (s.typed != nullptr) {
      run.type(s.typed);
    } else {
      kill(run.terminal.pid, s.signal_number);
    }
    int ended_by = 0;
    EXPECT_EQ(-1, run.finish(&ended_by));
    EXPECT_EQ(s.signal_number, ended_by);
    EXPECT_TRUE(same_mode(before, run.mode()));
  }
}

// Into a pager (a pipe it reads) or a file, EXID leaves the terminal to its holder: the
// mode the holder set stays, and a key typed meanwhile is neither read nor answered.
TEST(OutputElsewhere, TerminalAndKeysAreLeftToTheirHolder) {
  const struct {
    const char* what;
    bool to_file;
  } outputs[] = {{"a pager holding the terminal", false}, {"output into a file", true}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.what);
    pause_tree tree;
    scratch_dir out_dir;
    std::string file = out_dir / "list.txt";
    int ends[2] = {-1, -1};
    ASSERT_EQ(0, pipe(ends));
    int out = o.to_file ? open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : ends[1];
    launch how;
    how.stdout_fd = out;
    how.pager_holds_terminal = true;
    // The key is waiting before EXID starts.
    interactive_run run({}, tree.dir.path, "x", how);
    close(ends[1]);
    if (o.to_file) close(out);
    int status = run.finish();
    std::string listing;
    if (o.to_file) {
      listing = read_file(file);
    } else {
      char chunk[4096];
      for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) listing.append(chunk, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    EXPECT_EQ(0, status);
    EXPECT_EQ(BANNER + LISTING, listing);
    EXPECT_EQ("", run.screen);
    EXPECT_TRUE(same_mode(run.holder_mode, run.mode()));
    char left[4] = {};
    fcntl(run.terminal.slave, F_SETFL, O_NONBLOCK);  // whatever mode the terminal was left in
    EXPECT_EQ(1, read(run.terminal.slave, left, sizeof left));
    EXPECT_STREQ("x", left);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The smallest address-space limit (KiB, within 256) under which `program` still gets
// through a run over an empty directory to its "no files" message.
long smallest_working_limit(const std::string& program, const std::string& empty_dir) {
  long works = 1 << 20, fails = 0;
  while (works - fails > 256) {
    long limit = (works + fails) / 2;
    run_result r = run_program(
        "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit) + " && exec \"$0\"", program},
        in_dir(empty_dir));
    (r.exit_code == 1 && r.out.find("!!\n") != std::string::npos && r.out.find("Error") == std::string::npos
         ? works
         : fails) = limit;
  }
  return works;
}
#endif

// A directory whose listing needs megabytes more than the program needs to start: with
// an address-space limit just above that, the listing cannot get its memory.
TEST(OutOfMemory, EndsWithTheMessageAndTheTerminalRestored) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs far more address space than any limit here allows";
#else
  scratch_dir empty, tree;
  for (int i = 0; i < 20000; ++i) {
    std::string name = std::to_string(i) + std::string(200, 'n') + ".TXT";
    write_file(tree / name, "");
  }
  for (const build_texts& b : {english_texts(), dutch_texts()}) {
    SCOPED_TRACE(b.program);
    long limit = smallest_working_limit(b.program, empty.path) + 1024;
    launch how;
    how.argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(limit) + " && exec \"$0\" /D",
                b.program};
    interactive_run run({}, tree.path, "", how);
    termios before = run.terminal.original;
    int ended_by = 0;
    EXPECT_EQ(1, run.finish(&ended_by)) << "limit " << limit << " KiB, signal " << ended_by;
    EXPECT_EQ(b.banner + b.no_memory, run.screen);
    EXPECT_TRUE(same_mode(before, run.mode()));
  }
#endif
}

// A shell stand-in on a pseudo-terminal: it runs EXID as a job of its own and, on the
// test's orders, stops it (Ctrl-Z), continues it in the foreground or the background, and
// waits for it, as a job-control shell does.
struct job_shell {
  int master = -1;
  int slave = -1;
  pid_t shell = -1;
  int orders = -1;   // to the shell
  int answers = -1;  // from it
  termios initial_mode{};
  std::string shown;   // what the terminal showed
  std::string screen;  // as interactive_run::screen

  job_shell(const std::vector<std::string>& args, const std::string& cwd,
            const std::string& typed_before_start, const std::string& path = "",
            const std::string& go_file = "", const std::string& preload = "") {
    terminal_run terminal;
    const bool opened = open_terminal(terminal);
    master = terminal.master;
    slave = terminal.slave;
    initial_mode = terminal.original;
    const std::string slave_name = terminal.slave_name;
    if (!opened) return;
    if (!typed_before_start.empty()) {
      type(typed_before_start);
      if (!read_until_shown(typed_before_start)) return;
    }
    int to_shell[2], from_shell[2];
    if (pipe(to_shell) != 0 || pipe(from_shell) != 0) return;
    std::vector<std::string> words = exid_command(EXID, args);
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    shell = fork();
    if (shell == 0) {
      close(to_shell[1]);
      close(from_shell[0]);
      setsid();
      int tty = open(slave_name.c_str(), O_RDWR);
      signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal on from the background
      pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(tty, getpid());
        signal(SIGTTOU, SIG_DFL);
        for (int fd : {0, 1, 2}) dup2(tty, fd);
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (!path.empty()) setenv("PATH", path.c_str(), 1);
        if (!go_file.empty()) setenv("EXID_TEST_GO", go_file.c_str(), 1);
        if (!preload.empty()) {
          setenv("LD_PRELOAD", preload.c_str(), 1);
          setenv("EXID_TEST_AT_EXEC", (go_file + ".at-exec").c_str(), 1);
          // A sanitizer's run-time library need not come first then.
          const char* asan = getenv("ASAN_OPTIONS");
          setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
      }
      setpgid(job, job);
      tcsetpgrp(tty, job);
      char order;
      while (read(to_shell[0], &order, 1) == 1) {
        std::string answer;
        if (order == 'z') {
          kill(-job, SIGTSTP);
        } else if (order == 'f') {
          tcsetpgrp(tty, job);
          kill(-job, SIGCONT);
          answer = "continued";
        } else if (order == 'b') {
          kill(-job, SIGCONT);
          answer = "continued";
        }
        if (order == 'z' || order == 'w') {
          int status = 0;
          waitpid(job, &status, WUNTRACED);
          tcsetpgrp(tty, getpgrp());  // the shell has the terminal again
          answer = WIFSTOPPED(status)    ? "stopped"
                   : WIFEXITED(status)   ? "exit " + std::to_string(WEXITSTATUS(status))
                   : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                         : "?";
        }
        answer += '\n';
        if (write(from_shell[1], answer.data(), answer.size()) < 0) break;
      }
      kill(job, SIGKILL);
      _exit(0);
    }
    close(to_shell[0]);
    close(from_shell[1]);
    orders = to_shell[1];
    answers = from_shell[0];
  }
  ~job_shell() {
    if (shell > 0) {
      close(orders);
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    }
    close(answers);
    close(master);
    close(slave);
  }

  void type(const std::string& keys) {
    EXPECT_EQ(static_cast<ssize_t>(keys.size()), write(master, keys.data(), keys.size()));
  }

  bool read_until_shown(const std::string& text) {
    return read_terminal_until(master, text, shown, screen);
  }
  void read_screen(int timeout_ms) { read_terminal(master, timeout_ms, shown, screen); }

  // Gives the shell an order and returns its answer; "timeout" when none came in time.
  std::string order(char what) {
    if (write(orders, &what, 1) != 1) return "no shell";
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.empty() || answer.back() != '\n') {
      if (std::chrono::steady_clock::now() > deadline) return "timeout";
      read_screen(0);
      pollfd fd = {answers, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      char c;
      if (read(answers, &c, 1) != 1) return "no shell";
      answer += c;
    }
    answer.pop_back();
    return answer;
  }

  termios mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  bool raw() const { return (mode().c_lflag & (ICANON | ECHO)) == 0; }
  // Waits a few seconds for the terminal to be raw (true) or not.
  bool becomes_raw() {
    for (int i = 0; i < 500 && !raw(); ++i) read_screen(10);
    return raw();
  }
};

// Ctrl-Z at the prompt gives the terminal its mode back; `fg` takes raw mode again, so
// keys do not echo and Escape still ends the run.
TEST(JobControl, StoppedInTheForegroundAndContinuedThere) {
  pause_tree tree;
  job_shell session({}, tree.dir.path, "x");
  ASSERT_GT(session.shell, 0);
  ASSERT_TRUE(session.read_until_shown(PROMPT)) << session.screen;
  EXPECT_TRUE(session.raw());
  EXPECT_EQ("stopped", session.order('z'));
  EXPECT_TRUE(same_mode(session.initial_mode, session.mode()));
  EXPECT_EQ("continued", session.order('f'));
  EXPECT_TRUE(session.becomes_raw());
  session.type("\x1b");
  EXPECT_EQ("exit 1", session.order('w'));
  EXPECT_TRUE(session.read_until_shown(ESCAPE_MESSAGE)) << session.screen;
  EXPECT_TRUE(same_mode(session.initial_mode, session.mode()));
}

// Ctrl-Z while the run of /V waits for its archiver, then `bg`, then the archiver let go on
// (the file `go` made): the run ends normally, the archiver's listing shown, the terminal as
// it was.
void stop_then_finish_in_the_background(job_shell& session, const std::string& go) {
  EXPECT_EQ("stopped", session.order('z'));
  EXPECT_TRUE(same_mode(session.initial_mode, session.mode()));
  EXPECT_EQ("continued", session.order('b'));
  write_file(go, "");
  EXPECT_EQ("exit 0", session.order('w'));
  EXPECT_TRUE(session.read_until_shown("Tinyprog 0")) << session.screen;
  EXPECT_NE(std::string::npos, session.screen.find("listed"));
  EXPECT_TRUE(same_mode(session.initial_mode, session.mode()));
}

// Stopped while an archiver lists a file, then continued with `bg`: the run never touches
// the terminal from the background, so it neither stops again (SIGTTOU) nor ends raw.
TEST(JobControl, ContinuedInTheBackgroundRunsToItsEndWithoutTheTerminal) {
  pause_tree tree;
  write_file(tree.dir / "ARJSFX.EXE", sfx_file(SFX_ARJ));
  scratch_dir bin;
  // Lists nothing until the test lets it go on. PATH holds only `bin`, so sleep is named by
  // its path: without it the loop would fill the terminal with errors, and a terminal whose
  // output no one reads holds up the run's own writes to it.
  write_file(bin / "arj",
             "#!/bin/sh\nwhile [ ! -e \"$EXID_TEST_GO\" ]; do /bin/sleep 0.02; done\necho listed\n",
             0755);
  std::string go = bin / "go";
  job_shell session({"/V"}, tree.dir.path, "", bin.path, go);
  ASSERT_GT(session.shell, 0);
  ASSERT_TRUE(session.read_until_shown("ARJ-execute file")) << session.screen;
  stop_then_finish_in_the_background(session, go);
}

// Stopped in the moment between the archiver's fork and its exec, held there by a preloaded
// library, then continued with `bg`: the child stops as the kernel stops any program, the one
// SIGCONT the shell sends continues it, and the run goes on to its end.
TEST(JobControl, StoppedBeforeTheArchiversExecAndContinuedInTheBackground) {
  pause_tree tree;
  write_file(tree.dir / "ARJSFX.EXE", sfx_file(SFX_ARJ));
  scratch_dir bin;
  write_file(bin / "arj", "#!/bin/sh\necho listed\n", 0755);
  const std::string go = bin / "go";
  job_shell session({"/V"}, tree.dir.path, "", bin.path, go, HELD_EXEC_LIBRARY);
  ASSERT_GT(session.shell, 0);
  bool at_exec = false;
  for (int i = 0; i < 1000 && !(at_exec = access((go + ".at-exec").c_str(), F_OK) == 0); ++i) {
    session.read_screen(10);
  }
  ASSERT_TRUE(at_exec) << session.screen;
  stop_then_finish_in_the_background(session, go);
}

// What a run wrote to standard error, taken apart: the status lines it drew, where it blanked
// them, and the lines it wrote besides.
struct status_event {
  enum { DRAWN, ERASED, LINE } kind;
  std::string text;  // drawn: the text without its padding; erased: the blanks; a line
};

std::vector<status_event> status_events(const std::string& err) {
  std::vector<status_event> events;
  for (std::size_t i = 0; i < err.size();) {
    if (err[i] != '\r') {
      std::size_t end = err.find('\n', i);
      end = end == std::string::npos ? err.size() : end + 1;
      events.push_back({status_event::LINE, err.substr(i, end - i)});
      i = end;
      continue;
    }
    std::size_t end = err.find_first_of("\r\n", i + 1);
    if (end == std::string::npos) end = err.size();
    std::string row = err.substr(i + 1, end - i - 1);
    if (end < err.size() && err[end] == '\r' && !row.empty() &&
        row.find_first_not_of(' ') == std::string::npos) {
      events.push_back({status_event::ERASED, row});
      i = end + 1;
      continue;
    }
    row.erase(row.find_last_not_of(' ') + 1);
    events.push_back({status_event::DRAWN, row});
    i = end;
  }
  return events;
}

// Checks that `err` first draws `first`, draws nothing but status lines of `status` after it,
// blanks every row it drew (as wide as the widest) before each other line and at the end,
// and writes `lines` besides.
void expect_status_lines(const std::string& err, const std::string& first,
                         const std::regex& status, const std::string& lines) {
  const std::vector<status_event> events = status_events(err);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(status_event::DRAWN, events.front().kind);
  EXPECT_EQ(first, events.front().text);
  std::size_t widest = 0;
  std::string written;
  for (const status_event& e : events) {
    if (e.kind == status_event::DRAWN) {
      EXPECT_TRUE(std::regex_match(e.text, status)) << e.text;
      widest = std::max(widest, e.text.size());
    } else if (e.kind == status_event::ERASED) {
      EXPECT_GE(e.text.size(), widest);
      widest = 0;
    } else {
      EXPECT_EQ(0u, widest) << "a line over the status line: " << e.text;
      written += e.text;
    }
  }
  EXPECT_EQ(0u, widest) << "the status line is left at the end";
  EXPECT_EQ(lines, written);
}

// Blanks at the end are taken for padding: a status line without room for the directory ends
// with the counts.
const std::regex ENGLISH_STATUS("files: [0-9]+  directories: [0-9]+  files/s: [0-9]+(  .+)?");

// A tree for the status line: files at the top and in a subdirectory.
struct status_tree : pause_tree {
  status_tree() {
    write_file(dir / "SUB/C.COM", com(10).str());
    write_file(dir / "SUB/DEEPER/D.COM", com(10).str());
  }
};

// Standard error on a terminal in its line mode and the listing elsewhere: the status line is
// drawn there, blanked before every warning and at the end; the listing is what it is without.
TEST(StatusLine, OnTheTerminalWhileTheListingGoesToAFile) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    unsigned short columns;
    std::string first, warnings;  // "" for no status line at all
  } cases[] = {
      {"a walk", {"/D"}, 0, "files: 0  directories: 1  files/s: 0  .", ""},
      {"a warning after the first target", {"SUB", "NOWHERE/"}, 0,
       "files: 0  directories: 1  files/s: 0  SUB\\",
       "exid: NOWHERE/: No such file or directory\n"},
      // 38 columns of counts, one column left free at the end.
      {"a narrow terminal: the directory cut from the left", {"SUB/DEEPER/"}, 46,
       "files: 0  directories: 1  files/s: 0  ...PER/", ""},
      {"room for the whole directory", {"SUB/DEEPER/"}, 50,
       "files: 0  directories: 1  files/s: 0  SUB/DEEPER/", ""},
      {"too narrow for the directory", {"SUB/DEEPER/"}, 42, "files: 0  directories: 1  files/s: 0",
       ""},
      {"--quiet", {"--quiet", "/D", "NOWHERE/"}, 0, "", ""},
      {"batch mode", {"/B", "/D", "/N"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    status_tree tree;
    scratch_dir out_dir;
    const std::string file = out_dir / "list.txt";
    const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    launch how;
    how.stdout_fd = out;
    how.columns = c.columns;
    interactive_run run(c.args, tree.dir.path, "", how);
    close(out);
    ASSERT_GT(run.terminal.pid, 0);
    const int status = run.finish();
    const run_result plain = run_program(EXID, c.args, in_dir(tree.dir.path));
    EXPECT_EQ(plain.exit_code, status);
    EXPECT_EQ(plain.out, read_file(file));
    if (c.first.empty()) {
      EXPECT_EQ("", run.screen);
      continue;
    }
    EXPECT_EQ(c.warnings, plain.err);
    expect_status_lines(run.screen, c.first, ENGLISH_STATUS, c.warnings);
    for (const status_event& e : status_events(run.screen)) {
      if (e.kind == status_event::DRAWN && c.columns != 0) {
        EXPECT_LT(e.text.size(), c.columns);
      }
    }
  }
}

// Ctrl-C (or a kill, or the terminal hanging up) while the status line stands: the run ends as
// the signal asks, and the line is blanked first.
TEST(StatusLine, BlankedWhenASignalEndsTheRun) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    scratch_dir tree;
    // More listing than a pipe and the output buffer hold: the run waits for a reader that
    // never comes, its status line drawn.
    for (int i = 0; i < 3000; ++i) write_file(tree / ("P" + std::to_string(i) + ".COM"), com(10).str());
    int ends[2] = {-1, -1};
    ASSERT_EQ(0, pipe(ends));
    launch how;
    how.stdout_fd = ends[1];
    interactive_run run({"/D"}, tree.path, "", how);
    close(ends[1]);
    ASSERT_GT(run.terminal.pid, 0);
    ASSERT_TRUE(run.wait_for("files: 0  directories: 1  files/s: 0  .")) << run.screen;
    kill(run.terminal.pid, signal_number);
    int ended_by = 0;
    EXPECT_EQ(-1, run.finish(&ended_by));
    close(ends[0]);
    EXPECT_EQ(signal_number, ended_by);
    expect_status_lines(run.screen, "files: 0  directories: 1  files/s: 0  .", ENGLISH_STATUS, "");
  }
}

// The listing on the terminal is the progress there: no status line, asked for or not.
TEST(StatusLine, NeverWithTheListingOnTheTerminal) {
  pause_tree tree;
  interactive_run run({"--progress"}, tree.dir.path, "");
  ASSERT_GT(run.terminal.pid, 0);
  EXPECT_EQ(0, run.finish());
  EXPECT_EQ(BANNER + LISTING, run.screen);
}

// --progress draws it on a standard error that is no terminal too, in the build's language;
// without it, such a run writes nothing there (as every other test shows).
TEST(StatusLine, AskedForOnAPipe) {
  const struct {
    const std::string& program;
    std::string first;
    std::regex status;
  } builds[] = {
      {EXID, "files: 0  directories: 1  files/s: 0  .", ENGLISH_STATUS},
      {EXID_NL, "bestanden: 0  mappen: 1  per seconde: 0  .",
       std::regex("bestanden: [0-9]+  mappen: [0-9]+  per seconde: [0-9]+(  .+)?")},
  };
  for (const auto& b : builds) {
    SCOPED_TRACE(b.program);
    status_tree tree;
    const run_result with = run_program(b.program, {"/D", "--progress"}, in_dir(tree.dir.path));
    const run_result without = run_program(b.program, {"/D"}, in_dir(tree.dir.path));
    EXPECT_EQ(0, with.exit_code);
    EXPECT_EQ(without.out, with.out);
    EXPECT_EQ("", without.err);
    expect_status_lines(with.err, b.first, b.status, "");
  }
}

}  // namespace
