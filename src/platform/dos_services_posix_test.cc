// The console on a pseudo-terminal and without one, and standard output to pipes and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos_services.h"
#include "platform/posix_test_support.h"

namespace {

// Zeroed beforehand, so that a failing tcgetattr, which EXPECT_EQ records without stopping, still
// hands back a defined value for comparison.
termios mode_of(int terminal) {
  termios mode;
  std::memset(&mode, 0, sizeof mode);
  EXPECT_EQ(0, ::tcgetattr(terminal, &mode));
  return mode;
}

// Compares the flag words and control characters one by one; a memcmp of the whole struct would
// also take in padding and fields such as the line speeds.
bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Everything left in a pipe whose writing ends are closed.
std::string read_all(int fd) {
  std::string text;
  char chunk[256];
  // End of file and a read error both end the loop. While a writing end is open somewhere the read
  // blocks, so callers close their own copy first.
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// Waits for the child on the terminal to end; the child is then no longer killed at the end.
child_result finish(pty_child& child) {
  child_result result = wait_for_child(child.pid, 10000);
  child.pid = -1;
  return result;
}

TEST(Keyboard, KeyWaitingIsSeenWithoutBeingTakenOrEchoed) {
  pty_child child;
  start_on_pty(child, [] {
    start_console();
    write_output("ready;");
    wait_for_key();
    bool first = key_waiting();
    bool second = key_waiting();
    int key = read_key();
    // The key was read in a statement of its own because the order in which arguments are
    // evaluated is unspecified; key_waiting() here surely runs after it.
    print_output("waiting %d %d key %d then %d;", first, second, key, key_waiting());
  });
  // The key is typed after "ready;" has come, when start_console has already run; sent earlier, it
  // could still meet a terminal that echoes.
  ASSERT_EQ("ready;", read_until(child.master, "ready;"));
  type_keys(child.master, "a");
  // 97 is 'a'. The comparison covers everything the terminal showed, so an echoed key would make
  // the text start with "awaiting" and fail.
  EXPECT_EQ("waiting 1 1 key 97 then 0;", read_until(child.master, ";"));
  child_result end = finish(child);
  EXPECT_EQ(0, end.exit_code);
}

TEST(Keyboard, KeysReadAsPcKeyboardCodes) {
  pty_child child;
  start_on_pty(child, [] {
    start_console();
    write_output("ready;");
    for (;;) {
      int code = read_key();
      // '.' (46) asks for an end mark and 'Z' (90) ends the child. Neither number is among the
      // codes in the table below, so no tested key can be taken for them.
      if (code == '.') {
        write_output("|");
      } else if (code == 'Z') {
        return;
      } else {
        print_output("%d ", code);
        // After a 0 the second code must be there at once, without another wait; if it is not,
        // this extra text spoils the comparison.
        if (code == 0 && !key_waiting()) write_output("(second code not waiting) ");
      }
    }
  });
  ASSERT_EQ("ready;", read_until(child.master, "ready;"));
  // Extended keys give 0 and then a second code: cursor up prints "0 72 ". The unknown sequence
  // gives 0 and its final letter, 'z' being 122, and Alt + x gives 0 and 120, the code of 'x'.
  const struct {
    const char* what;
    const char* typed;
    const char* codes;
  } keys[] = {
      {"Escape alone", "\x1b", "27 "},
      {"cursor up", "\x1b[A", "0 72 "},
      {"cursor left, application mode", "\x1bOD", "0 75 "},
      {"F1", "\x1bOP", "0 59 "},
      {"F1 on the Linux console", "\x1b[[A", "0 59 "},
      {"F5", "\x1b[15~", "0 63 "},
      {"F12", "\x1b[24~", "0 134 "},
      {"page up", "\x1b[5~", "0 73 "},
      {"delete", "\x1b[3~", "0 83 "},
      {"control + cursor right", "\x1b[1;5C", "0 77 "},
      {"unknown sequence", "\x1b[99z", "0 122 "},
      {"Escape twice", "\x1b\x1b", "27 27 "},
      {"Alt + x", "\x1bx", "0 120 "},
      {"plain keys", "ab", "97 98 "},
      {"Escape right after a key", "a\x1b", "97 27 "},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.what);
    type_keys(child.master, k.typed);
    // The next key goes only after these codes came, so it cannot join this key's bytes.
    std::string codes = read_until(child.master, k.codes, 3000);
    type_keys(child.master, ".");
    // Codes beyond the expected ones land before the "|" and show up here: cursor up must give
    // exactly "0 72 |".
    EXPECT_EQ(std::string(k.codes) + "|", codes + read_until(child.master, "|", 3000));
  }
  type_keys(child.master, "Z");
  EXPECT_EQ(0, finish(child).exit_code);
}

TEST(Keyboard, TerminalModeIsRestoredOnEveryWayOut) {
  enum ending { EXIT_PROCESS, STD_EXIT, CONTROL_C, TERMINATED, HUNG_UP };
  const struct {
    const char* what;
    ending how;
    // A child ended by a signal has no exit code, so those rows expect -1 here and the signal's
    // number in the next field.
    int exit_code;
    int signal;
  } cases[] = {
      {"exit_process", EXIT_PROCESS, 3, 0},
      {"return through std::exit", STD_EXIT, 4, 0},
      {"Control-C", CONTROL_C, -1, SIGINT},
      {"SIGTERM", TERMINATED, -1, SIGTERM},
      {"SIGHUP", HUNG_UP, -1, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pty_child child;
    ending how = c.how;
    start_on_pty(child, [how] {
      start_console();
      // Goes straight to the descriptor, past the buffering of write_output. 91 differs from the
      // expected codes 3 and 4, so a failed write is not mistaken for a good ending.
      if (::write(STDERR_FILENO, "ready;", 6) != 6) ::_exit(91);
      read_key();
      if (how == STD_EXIT) std::exit(4);
      exit_process(3);
    });
    termios before = child.initial_mode;  // read before the child could change it
    ASSERT_EQ("ready;", read_until(child.master, "ready;"));
    termios during = mode_of(child.slave);
    // With ICANON off a key arrives without Enter. ISIG has to stay on, or Control-C would come in
    // as a plain byte 3 and raise no signal.
    EXPECT_EQ(0u, during.c_lflag & (ICANON | ECHO));
    EXPECT_NE(0u, during.c_lflag & ISIG);
    EXPECT_EQ(before.c_lflag & ~static_cast<tcflag_t>(ICANON | ECHO), during.c_lflag);
    if (how == CONTROL_C) {
      // Typed rather than sent with kill: the terminal itself has to turn byte 3 into SIGINT for
      // the child.
      type_keys(child.master, "\x03");
    } else if (how == TERMINATED || how == HUNG_UP) {
      ::kill(child.pid, how == TERMINATED ? SIGTERM : SIGHUP);
    } else {
      type_keys(child.master, "x");
    }
    // The child must be gone before the mode is compared below, since the mode is put back on its
    // way out.
    child_result end = finish(child);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(c.exit_code, end.exit_code);
    EXPECT_EQ(c.signal, end.signal);
    EXPECT_TRUE(same_mode(before, mode_of(child.slave)));
  }
}

// Standard input a terminal but output a pipe or a file (a pager or a redirection holds the
// terminal): the mode stays as it was and a typed key stays unread.
TEST(Keyboard, NoneUnlessStandardInputAndOutputAreBothTerminals) {
  scratch_dir scratch;
  const struct {
    const char* what;
    bool to_file;
  } outputs[] = {{"output into a pipe", false}, {"output into a file", true}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.what);
    std::string file = scratch / "out";
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    pty_child child;
    bool to_file = o.to_file;
    start_on_pty(child, [&, to_file] {
      int out = to_file ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : ends[1];
      ::dup2(out, STDOUT_FILENO);
      start_console();
      if (::write(STDERR_FILENO, "ready;", 6) != 6) ::_exit(91);
      // The terminal is still in line mode, where typed bytes count as readable once the line end
      // arrives. "k\n" then counts as 2, so the calls below run with input really there.
      for (int queued = 0; queued == 0; ::usleep(1000)) ::ioctl(STDIN_FILENO, FIONREAD, &queued);
      bool waiting = key_waiting();
      wait_for_key();
      int key = read_key();
      int left = 0;
      ::ioctl(STDIN_FILENO, FIONREAD, &left);
      print_output("waiting %d key %d left %d", waiting, key, left);
    });
    ::close(ends[1]);
    termios before = child.initial_mode;
    ASSERT_EQ("ready;", read_until(child.master, "ready;"));
    EXPECT_TRUE(same_mode(before, mode_of(child.slave)));
    type_keys(child.master, "k\n");
    child_result end = finish(child);
    EXPECT_EQ(0, end.exit_code);
    // The child has ended and the parent's writing end is closed, so read_all reaches end of file.
    // The one short line fits in the pipe, so the child could finish before anything was read.
    std::string out = to_file ? read_file(file) : read_all(ends[0]);
    ::close(ends[0]);
    EXPECT_EQ("waiting 0 key 0 left 2", out);
    EXPECT_TRUE(same_mode(before, mode_of(child.slave)));
  }
}

TEST(Keyboard, NoKeyIsEverWaitingWithoutATerminal) {
  scratch_dir scratch;
  write_file(scratch / "input", "abc");
  int pipe_ends[2];
  ASSERT_EQ(0, ::pipe(pipe_ends));
  ASSERT_EQ(3, ::write(pipe_ends[1], "abc", 3));
  const struct {
    const char* what;
    int input;
  } inputs[] = {
      {"/dev/null", -1},
      {"a pipe with bytes in it", pipe_ends[0]},
      {"a file", ::open((scratch / "input").c_str(), O_RDONLY | O_CLOEXEC)},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.what);
    // The time limit turns a wait_for_key that blocks without a terminal into a failure instead of
    // a hanging test.
    child_result run = run_child(
        [] {
          start_console();
          wait_for_key();
          bool waiting = key_waiting();
          int key = read_key();
          print_output("waiting %d key %d then %d", waiting, key, key_waiting());
        },
        in.input, -1, 5000);
    EXPECT_EQ("waiting 0 key 0 then 0", run.out);
    EXPECT_EQ(0, run.exit_code);
  }
  // The bytes in the pipe were left where they were.
  char left[4] = {};
  ::close(pipe_ends[1]);
  // With the writing end closed, this read returns 0 instead of blocking if the child took the
  // bytes. Four are asked for and three must come, leaving the last zero as terminator.
  EXPECT_EQ(3, ::read(pipe_ends[0], left, sizeof left));
  EXPECT_STREQ("abc", left);
  ::close(pipe_ends[0]);
  ::close(inputs[2].input);
}

TEST(Cursor, ControlSequencesGoOnlyToATerminal) {
  auto body = [] {
    start_console();
    write_output("prompt");
    cursor_to_column_1();
    clear_to_end_of_line();
    write_output("next;");
  };
  const struct {
    const char* term;
    // "prompt" is 6 characters wide, so the dumb terminal gets a carriage return, 6 blanks and 6
    // backspaces before "next;".
    const char* shown;
  } terminals[] = {
      {"xterm", "prompt\r\x1b[Knext;"},
      {"vt100", "prompt\r\x1b[Knext;"},
      // No control sequences: the row is blanked and the cursor goes back.
      {"dumb", "prompt\r      \b\b\b\b\b\bnext;"},
  };
  for (const auto& t : terminals) {
    SCOPED_TRACE(t.term);
    std::string term = t.term;
    pty_child child;
    start_on_pty(child, [&] {
      ::setenv("TERM", term.c_str(), 1);
      body();
    });
    EXPECT_EQ(t.shown, read_until(child.master, ";"));
    EXPECT_EQ(0, finish(child).exit_code);
  }
  // Without a terminal both cursor calls write nothing, not even the carriage return.
  EXPECT_EQ("promptnext;", run_child(body).out);
}

// On a terminal a line goes out whole once its line end is written, not piece by piece.
TEST(StandardOutput, WholeLinesToATerminal) {
  pty_child child;
  start_on_pty(child, [] {
    start_console();
    write_output("NAME     EXE");
    print_output("%8d", 1234);
    write_output(" is a file\nnext");
    // The markers bypass the buffer and so show what had gone out by then: "next", written before
    // this one, must appear after it.
    if (::write(STDERR_FILENO, "[marker]", 8) != 8) ::_exit(91);
    write_output(" line\n");
    write_output("prompt");
    if (::write(STDERR_FILENO, "[marker]", 8) != 8) ::_exit(91);
    wait_for_key();  // what waits for a key is shown first
    if (::write(STDERR_FILENO, "[marker];", 9) != 9) ::_exit(91);
  });
  // "%8d" pads 1234 with four blanks, and the terminal turns each "\n" into "\r\n".
  EXPECT_EQ("NAME     EXE    1234 is a file\r\n[marker]next line\r\n[marker]prompt",
            read_until(child.master, "prompt"));
  type_keys(child.master, "x");
  EXPECT_EQ("[marker];", read_until(child.master, ";"));
  EXPECT_EQ(0, finish(child).exit_code);
}

TEST(StandardOutput, BufferedWhenNotATerminalAndWrittenInOrder) {
  std::string small(1000, 's');
  std::string large(70000, 'L');
  // SIGKILL leaves no chance to flush, so empty output proves the text was still held in the
  // process.
  child_result killed = run_child([] {
    start_console();
    write_output("still in the buffer");
    ::kill(::getpid(), SIGKILL);
  });
  EXPECT_EQ("", killed.out);
  EXPECT_EQ(SIGKILL, killed.signal);
  child_result run = run_child([&] {
    start_console();
    for (int i = 0; i < 100; ++i) write_output(small);
    write_output(large);
    // The formatted text is 70002 characters long and must come through uncut; the whole run adds
    // up to 240005 bytes.
    print_output("%s|%d", large.c_str(), 7);
    write_output("end");
    exit_process(0);
  });
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += small;
  expected += large + large + "|7end";
  // EXPECT_TRUE with the size keeps a failure from printing both long strings.
  EXPECT_TRUE(run.out == expected) << "got " << run.out.size() << " bytes";
}

TEST(StandardOutput, FailedWriteEndsTheRun) {
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  auto body = [] {
    start_console();
    write_output("x");
    exit_process(0);
  };
  child_result to_full = run_child(body, -1, full);
  // The failed write must win over the 0 passed to exit_process, even if the buffered "x" goes out
  // no earlier than that call.
  EXPECT_EQ(1, to_full.exit_code);
  ::close(full);

  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  ::close(ends[0]);
  child_result to_closed_pipe = run_child(body, -1, ends[1]);
  ::close(ends[1]);
  // With no reader left, the write raises SIGPIPE, and the child must die of it rather than exit
  // with a code.
  EXPECT_EQ(SIGPIPE, to_closed_pipe.signal);
}

}  // namespace
