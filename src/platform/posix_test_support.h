// Scratch trees, child processes and pseudo-terminals for the platform tests. Test-only.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>

#include <cstdint>
#include <optional>

#include "platform/dos_services.h"
#include "scratch_files.h"

// Ends the test process by SIGALRM if it is still running after `seconds`: a test that
// would hang (opening a FIFO, waiting for a key) fails instead.
struct hang_guard {
  explicit hang_guard(unsigned seconds);
  ~hang_guard();
  hang_guard(const hang_guard&) = delete;
  hang_guard& operator=(const hang_guard&) = delete;
};

// The descriptor the next open would get: it moves up while anything holds one more open.
int lowest_free_descriptor();

// How a child process ended and what it wrote to standard output.
struct child_result {
  std::string out;
  int exit_code = -1;  // -1 unless it exited
  int signal = 0;      // the signal that ended it
  bool timed_out = false;
};

// Runs `body` in a child process, which then ends with exit_process(0). Its standard input
// is `stdin_fd` (/dev/null when -1); its standard output is `stdout_fd`, or a pipe that is
// read into the result when -1. The child is killed after `timeout_ms`.
child_result run_child(const std::function<void()>& body, int stdin_fd = -1, int stdout_fd = -1,
                       int timeout_ms = 20000);

// Waits up to `timeout_ms` for `pid` to end, then kills it.
child_result wait_for_child(pid_t pid, int timeout_ms = 20000);

// A child process on a new pseudo-terminal: the slave side is its standard input, output and
// error and its controlling terminal. The test keeps `slave` open to look at its mode.
struct pty_child {
  int master = -1;
  int slave = -1;
  pid_t pid = -1;
  termios initial_mode{};  // the terminal's mode before the child started
  pty_child() = default;
  ~pty_child();
  pty_child(const pty_child&) = delete;
  pty_child& operator=(const pty_child&) = delete;
};

// Starts `body` on a new pseudo-terminal; the child ends with exit_process(0) after it.
void start_on_pty(pty_child& child, const std::function<void()>& body);

// Reads the terminal's output until `marker` has come or `timeout_ms` have passed; all read.
std::string read_until(int master, std::string_view marker, int timeout_ms = 10000);

// Writes `bytes` to the terminal as one write.
void type_keys(int master, std::string_view bytes);

// Opens a regular file read-only by its DOS-style path, its directories in any letter case as
// the scan finds them; nothing for anything else.
std::optional<dos_file> open_file(const std::string& path);
// Moves the position of `file` to `offset` from the start; false on failure.
bool seek_file(dos_file& file, std::uint64_t offset);
