// The console and standard output on a POSIX host.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_services.h"
#include "platform/terminal_posix.h"

namespace {

// Standard output, gathered here: on a terminal each complete line goes out in one write.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;
char output_buffer[OUTPUT_BUFFER_SIZE];
std::size_t output_used = 0;
bool output_is_terminal = false;
// A terminal without control sequences (TERM=dumb): clearing a row writes blanks instead.
bool output_is_dumb_terminal = false;
std::size_t row_column = 0;  // where the cursor stands on a dumb terminal's row
std::size_t row_width = 0;   // how far that row has been written

// The status line on standard error: how many columns of its row are written since it was
// last blanked; 0 when none is shown. A signal handler reads it.
volatile sig_atomic_t status_width = 0;

// The keyboard: standard input when both it and standard output are terminals.
bool keyboard_present = false;
termios saved_mode;  // the terminal's mode before the run (again each time the run is continued)
termios run_mode;    // ICANON and ECHO off, ISIG kept
// The run wants raw mode (it is off while a child program runs) ...
volatile sig_atomic_t raw_mode_wanted = 0;
// ... and has it: only in the foreground, where keys are read.
volatile sig_atomic_t raw_mode_on = 0;

// What stands before the reason on the line that tells of a failed write on standard output.
constexpr std::size_t FAILURE_PREFIX_MAX = 128;
char output_failure_prefix[FAILURE_PREFIX_MAX] = "";

// Standard output as lines for a program (start_console's `whole_lines_only`): a signal
// that comes while a write is under way waits for the line to be out whole.
bool whole_lines_only = false;
volatile sig_atomic_t writing_lines = 0;   // write_all is under way
volatile sig_atomic_t ending_signal = 0;  // the signal that came during it

// How long a byte after Escape may take to count as part of the same key.
constexpr int ESCAPE_WAIT_MS = 50;
// Bytes of one escape sequence read at most before it is taken as ended.
constexpr int ESCAPE_SEQUENCE_LIMIT = 32;
constexpr int KEY_ESCAPE = 27;
int pending_code = -1;  // the second code of a key that sent an escape sequence
int pushed_byte = -1;   // a byte read ahead that starts the next key

// Second codes of the PC keyboard for the keys that a terminal sends as escape sequences.
constexpr int KEY_F1 = 59, KEY_F2 = 60, KEY_F3 = 61, KEY_F4 = 62, KEY_F5 = 63, KEY_F6 = 64,
              KEY_F7 = 65, KEY_F8 = 66, KEY_F9 = 67, KEY_F10 = 68, KEY_F11 = 133, KEY_F12 = 134;
constexpr int KEY_HOME = 71, KEY_UP = 72, KEY_PAGE_UP = 73, KEY_LEFT = 75, KEY_RIGHT = 77,
              KEY_END = 79, KEY_DOWN = 80, KEY_PAGE_DOWN = 81, KEY_INSERT = 82, KEY_DELETE = 83;

struct key_code {
  int sent;  // the byte or number that names the key in its sequence
  int code;
};

// The final byte of "ESC [ x" or "ESC O x" (xterm, VT100 and their followers).
constexpr key_code FINAL_BYTE_CODES[] = {
    {'A', KEY_UP},  {'B', KEY_DOWN}, {'C', KEY_RIGHT}, {'D', KEY_LEFT}, {'H', KEY_HOME},
    {'F', KEY_END}, {'P', KEY_F1},   {'Q', KEY_F2},    {'R', KEY_F3},   {'S', KEY_F4},
};

// The number of "ESC [ n ~" (VT220 editing keys and function keys).
constexpr key_code TILDE_CODES[] = {
    {1, KEY_HOME},      {2, KEY_INSERT}, {3, KEY_DELETE}, {4, KEY_END},  {5, KEY_PAGE_UP},
    {6, KEY_PAGE_DOWN}, {7, KEY_HOME},   {8, KEY_END},    {11, KEY_F1},  {12, KEY_F2},
    {13, KEY_F3},       {14, KEY_F4},    {15, KEY_F5},    {17, KEY_F6},  {18, KEY_F7},
    {19, KEY_F8},       {20, KEY_F9},    {21, KEY_F10},   {23, KEY_F11}, {24, KEY_F12},
};

// The second code that `table` gives for `sent`; 0 when the key is not in it.
template <std::size_t N>
int code_for(const key_code (&table)[N], int sent) {
  for (const key_code& key : table) {
    if (key.sent == sent) return key.code;
  }
  return 0;
}

bool in_foreground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

// Gives the terminal back the mode it had; a background job leaves the mode alone.
void restore_terminal() {
  if (raw_mode_on == 0) return;
  raw_mode_on = 0;
  if (in_foreground()) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

// Takes raw mode when the run wants it and is the terminal's foreground job.
void take_raw_mode() {
  if (raw_mode_wanted == 0) return;
  if (!in_foreground()) {
    raw_mode_on = 0;
    return;
  }
  if (raw_mode_on == 0) {
    // The mode the shell gave the terminal while the run was stopped is the one to give back.
    if (::tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;
    run_mode = saved_mode;
    run_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    run_mode.c_lflag |= ISIG;
    run_mode.c_cc[VMIN] = 1;
    run_mode.c_cc[VTIME] = 0;
  }
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &run_mode) == 0) raw_mode_on = 1;
}

void restore_terminal_at_exit() { restore_terminal(); }

// True when standard error may carry the status line: it is no terminal (a file, asked for),
// or a terminal in the line mode a shell runs commands in. A terminal in another program's
// mode (a pager's, reading the listing) is left alone. Safe in a signal handler.
bool status_line_welcome() {
  termios mode;
  return ::tcgetattr(STDERR_FILENO, &mode) != 0 || (mode.c_lflag & ICANON) != 0;
}

// Blanks the status line with nothing but write calls, so that a signal handler may: the run
// ends without leaving it on the terminal.
void blank_status_row() {
  static constexpr char BLANKS[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' '};
  std::size_t left = static_cast<std::size_t>(status_width);
  status_width = 0;
  if (left == 0 || !status_line_welcome()) return;
  auto put = [](const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(STDERR_FILENO, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  };
  put("\r", 1);
  for (; left > 0; left -= std::min(left, sizeof BLANKS)) put(BLANKS, std::min(left, sizeof BLANKS));
  put("\r", 1);
}

// Signals that end the process by default: the terminal gets its mode back and the status
// line is blanked, then the signal ends the process as it would have without the handler
// (reset on entry).
extern "C" void end_on_signal(int signal_number) {
  const int saved_errno = errno;
  blank_status_row();
  restore_terminal();
  errno = saved_errno;
  ::raise(signal_number);
}

void install_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal_number, &action, nullptr);
}

extern "C" void continue_on_signal(int) {
  int saved_errno = errno;
  take_raw_mode();
  errno = saved_errno;
}

// Ctrl-Z: the terminal gets its mode back before the process stops. SIGCONT takes raw
// mode again when the run is continued in the foreground.
extern "C" void stop_on_signal(int signal_number) {
  int saved_errno = errno;
  restore_terminal();
  ::signal(signal_number, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  ::raise(signal_number);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until continued
  install_handler(signal_number, stop_on_signal, SA_RESTART);
  errno = saved_errno;
}

// The catchable signals whose default action ends the process (SIGPIPE is ignored while
// the program runs: a closed pipe is seen as a failed write). The real-time signals too.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Installs `handler` for `signal_number` unless the caller ignores the signal or a handler
// is already there (a sanitizer's): those stay as they are.
void install_if_default(int signal_number, void (*handler)(int), int flags) {
  struct sigaction previous;
  if (::sigaction(signal_number, nullptr, &previous) != 0) return;
  if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) return;
  install_handler(signal_number, handler, flags);
}

void install_signal_handlers() {
  for (int signal_number : ENDING_SIGNALS) install_if_default(signal_number, end_on_signal, SA_RESETHAND);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    install_if_default(signal_number, end_on_signal, SA_RESETHAND);
  }
#endif
  install_if_default(SIGTSTP, stop_on_signal, SA_RESTART);
  install_if_default(SIGCONT, continue_on_signal, SA_RESTART);
}

// Runs `change` with the job-control signals held back, so that their handlers never see
// the mode half changed.
template <typename F>
void with_job_control_held(F change) {
  sigset_t held, previous;
  sigemptyset(&held);
  sigaddset(&held, SIGTSTP);
  sigaddset(&held, SIGCONT);
  ::sigprocmask(SIG_BLOCK, &held, &previous);
  change();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// SIGINT, SIGTERM, SIGHUP with whole lines only: at once when no write is under way,
// else once the line being written is out (write_all ends the process then).
extern "C" void end_after_line(int signal_number) {
  if (writing_lines == 0) {
    blank_status_row();
    ::raise(signal_number);  // the handler was reset on entry: this ends the process
    return;
  }
  ending_signal = signal_number;
}

void install_line_signal_handlers() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous;
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = end_after_line;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a blocked write returns to be cut short
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Tells of a failed write on standard output, in one line on standard error; allocates nothing.
void report_output_failure(int error) {
  char text[FAILURE_PREFIX_MAX + 128];
  const int length = std::snprintf(text, sizeof text, "%s%s\n", output_failure_prefix, std::strerror(error));
  if (length > 0) write_error_output(std::string_view(text, std::min(sizeof text - 1, static_cast<std::size_t>(length))));
}

// Writes all bytes to file descriptor 1. A closed pipe ends the process the
// way it ends other Unix tools; any other failure is told on standard error and ends it
// with exit code 1.
// Every call starts at the start of a line.
void write_all(const char* data, std::size_t size) {
  const char* const start = data;
  writing_lines = whole_lines_only ? 1 : 0;
  while (size > 0) {
    if (ending_signal != 0) {
      if (data == start || data[-1] == '\n') break;
      // Only the rest of the line under way is written before the signal ends the run.
      if (const void* line_end = std::memchr(data, '\n', size)) {
        size = static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1;
      }
    }
    ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      int error = errno;
      if (error == EINTR) continue;
      restore_terminal();
      if (error == EPIPE) {
        ::signal(SIGPIPE, SIG_DFL);
        ::raise(SIGPIPE);
      }
      report_output_failure(error);
      ::_exit(1);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  writing_lines = 0;
  if (ending_signal != 0) {
    blank_status_row();
    ::raise(ending_signal);
  }
}

// The next byte from the keyboard, waiting as long as it takes; -1 at end of input.
int read_byte() {
  if (pushed_byte >= 0) {
    int byte = pushed_byte;
    pushed_byte = -1;
    return byte;
  }
  for (;;) {
    unsigned char byte;
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got == 0) return -1;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    ::poll(&input, 1, -1);
  }
}

// The next byte when it arrives within `wait_ms`; -1 otherwise.
int read_byte_within(int wait_ms) {
  if (pushed_byte >= 0) return read_byte();
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&input, 1, wait_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || (input.revents & POLLIN) == 0) return -1;
  return read_byte();
}

// Reads the rest of "ESC [" up to its final byte; the second code for the key.
int read_control_sequence() {
  int byte = read_byte_within(ESCAPE_WAIT_MS);
  if (byte == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
    int letter = read_byte_within(ESCAPE_WAIT_MS);
    if (letter >= 'A' && letter <= 'E') return KEY_F1 + (letter - 'A');
    if (letter == KEY_ESCAPE) pushed_byte = letter;
    return '[';
  }
  int number = 0;
  bool first_parameter = true;
  for (int count = 0; byte >= 0 && count < ESCAPE_SEQUENCE_LIMIT; ++count) {
    if (byte >= 0x40 && byte <= 0x7E) {
      int code = byte == '~' ? code_for(TILDE_CODES, number) : code_for(FINAL_BYTE_CODES, byte);
      return code != 0 ? code : byte;
    }
    if (byte == KEY_ESCAPE) {  // a new key began before this sequence ended
      pushed_byte = byte;
      break;
    }
    if (byte == ';') first_parameter = false;
    if (first_parameter && byte >= '0' && byte <= '9' && number < 1000) {
      number = number * 10 + (byte - '0');
    }
    byte = read_byte_within(ESCAPE_WAIT_MS);
  }
  return '[';
}

// Escape has been read: 27 for a lone Escape, else 0 with the second code kept.
int read_after_escape() {
  int next = read_byte_within(ESCAPE_WAIT_MS);
  if (next < 0) return KEY_ESCAPE;
  if (next == KEY_ESCAPE) {  // Escape twice: the second one starts the next key
    pushed_byte = next;
    return KEY_ESCAPE;
  }
  if (next == '[') {
    pending_code = read_control_sequence();
  } else if (next == 'O') {
    int final_byte = read_byte_within(ESCAPE_WAIT_MS);
    int code = code_for(FINAL_BYTE_CODES, final_byte);
    if (code == 0 && final_byte >= 0x40 && final_byte <= 0x7E) code = final_byte;
    if (final_byte == KEY_ESCAPE) pushed_byte = final_byte;
    pending_code = code != 0 ? code : 'O';
  } else {
    pending_code = next;  // Escape then a key (Alt with that key): the key is the second code
  }
  return 0;
}

}  // namespace

void leave_raw_mode() {
  with_job_control_held([] {
    raw_mode_wanted = 0;
    restore_terminal();
  });
}

void resume_raw_mode() {
  if (!keyboard_present) return;
  with_job_control_held([] {
    raw_mode_wanted = 1;
    take_raw_mode();
  });
}

void start_console(bool whole_lines) {
  output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  const char* terminal_type = ::getenv("TERM");
  output_is_dumb_terminal =
      output_is_terminal && terminal_type != nullptr && std::strcmp(terminal_type, "dumb") == 0;
  ::signal(SIGPIPE, SIG_IGN);
  if (whole_lines) {
    whole_lines_only = true;
    install_line_signal_handlers();
    return;
  }
  // Keys only when the user both types and reads here: into a pager, a pipe or a file the
  // terminal belongs to someone else, so its mode is never touched and no key is read.
  if (keyboard_present || ::isatty(STDIN_FILENO) != 1 || !output_is_terminal) return;
  keyboard_present = true;
  install_signal_handlers();
  std::atexit(restore_terminal_at_exit);
  resume_raw_mode();  // a run started in the background takes it once brought to the foreground
}

bool key_waiting() {
  if (raw_mode_on == 0) return false;
  if (pending_code >= 0 || pushed_byte >= 0) return true;
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&input, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A terminal that hung up counts as a key, so that nobody waits for one forever.
  return ready > 0 && (input.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void wait_for_key() {
  flush_output();
  if (!keyboard_present || pending_code >= 0 || pushed_byte >= 0) return;
  sigset_t continued, previous;
  sigemptyset(&continued);
  sigaddset(&continued, SIGCONT);
  for (;;) {
    ::sigprocmask(SIG_BLOCK, &continued, &previous);
    if (raw_mode_on == 0) {
      // In the background no key can come: sleep until the run is continued.
      ::sigsuspend(&previous);
      ::sigprocmask(SIG_SETMASK, &previous, nullptr);
      continue;
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, -1) >= 0 || errno != EINTR) return;
  }
}

int read_key() {
  if (!keyboard_present) return 0;
  if (pending_code >= 0) {
    int code = pending_code;
    pending_code = -1;
    return code;
  }
  wait_for_key();
  int byte = read_byte();
  // A terminal that hung up has no user left to answer: that ends a pause as Escape does.
  if (byte < 0) return KEY_ESCAPE;
  if (byte != KEY_ESCAPE) return byte;
  return read_after_escape();
}

void cursor_to_column_1() {
  if (output_is_terminal) write_output("\r");
}

void clear_to_end_of_line() {
  if (!output_is_terminal) return;
  if (!output_is_dumb_terminal) {
    write_output("\x1b[K");
    return;
  }
  // Blanks over what the row holds beyond the cursor, then back to where the cursor was.
  const std::size_t count = row_width > row_column ? row_width - row_column : 0;
  write_output(std::string(count, ' ') + std::string(count, '\b'));
}

namespace {

// Follows the cursor over `text` on a dumb terminal's row.
void follow_row(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      row_column = row_width = 0;
    } else if (c == '\r') {
      row_column = 0;
    } else if (c == '\b') {
      if (row_column > 0) --row_column;
    } else {
      row_width = std::max(row_width, ++row_column);
    }
  }
}

// On a terminal, writes the buffered lines up to the last line end among `added`, the
// bytes just put at the end of the buffer: each line goes out whole and at once.
void write_complete_lines(std::size_t added) {
  if (!output_is_terminal) return;
  const std::string_view text(output_buffer + output_used - added, added);
  if (output_is_dumb_terminal) follow_row(text);
  const std::size_t last_end = text.rfind('\n');
  if (last_end == std::string_view::npos) return;
  const std::size_t complete = output_used - added + last_end + 1;
  write_all(output_buffer, complete);
  std::memmove(output_buffer, output_buffer + complete, output_used - complete);
  output_used -= complete;
}

}  // namespace

void write_output(std::string_view text) {
  if (output_used + text.size() > OUTPUT_BUFFER_SIZE) {
    flush_output();
    if (text.size() >= OUTPUT_BUFFER_SIZE) {
      if (output_is_dumb_terminal) follow_row(text);
      write_all(text.data(), text.size());
      return;
    }
  }
  std::memcpy(output_buffer + output_used, text.data(), text.size());
  output_used += text.size();
  write_complete_lines(text.size());
}

void print_output(const char* format, ...) {
  va_list args;
  if (OUTPUT_BUFFER_SIZE - output_used >= 512) {
    // Straight into the output buffer when it has room for a line.
    va_start(args, format);
    const std::size_t room = OUTPUT_BUFFER_SIZE - output_used;
    int length = std::vsnprintf(output_buffer + output_used, room, format, args);
    va_end(args);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < room) {
      output_used += static_cast<std::size_t>(length);
      write_complete_lines(static_cast<std::size_t>(length));
      return;
    }
  }
  char line[512];
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof line) {
    write_output(std::string_view(line, static_cast<std::size_t>(length)));
    return;
  }
  // Longer than a line buffer (a long path): format again into a string of the right size.
  std::string text(static_cast<std::size_t>(length), '\0');
  va_start(args, format);
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  write_output(text);
}

void flush_output() {
  if (output_used == 0) return;
  std::size_t size = output_used;
  output_used = 0;
  write_all(output_buffer, size);
}

namespace {

void write_error_bytes(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to tell it
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_error_output(std::string_view text) {
  erase_status_line();
  write_error_bytes(text);
}

bool output_is_a_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool error_output_is_a_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t error_output_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void show_status_line(std::string_view text) {
  if (!status_line_welcome()) return;
  // The signals that end a run at the terminal blank the line before they do.
  static bool handlers_installed = false;
  if (!handlers_installed) {
    handlers_installed = true;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      install_if_default(signal_number, end_on_signal, SA_RESETHAND);
    }
  }
  // Blanks, not a control sequence, cover the rest of the row: the same on every terminal.
  const std::size_t width = static_cast<std::size_t>(status_width);
  std::string row = "\r";
  row.append(text);
  if (text.size() < width) row.append(width - text.size(), ' ');
  // Known before the row goes out, so that a signal that comes while it does blanks it.
  status_width = static_cast<sig_atomic_t>(std::max(width, text.size()));
  write_error_bytes(row);
}

void erase_status_line() {
  if (status_width == 0) return;
  const std::size_t width = static_cast<std::size_t>(status_width);
  std::string row = "\r";
  row.append(width, ' ');
  row += '\r';
  // Forgotten only once the row is out: a signal that comes meanwhile blanks it whole.
  if (status_line_welcome()) write_error_bytes(row);
  status_width = 0;
}

std::uint64_t monotonic_milliseconds() {
  timespec now{};
#ifdef CLOCK_MONOTONIC_COARSE
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
  ::clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void name_output_failures(std::string_view prefix) {
  const std::size_t size = std::min(prefix.size(), FAILURE_PREFIX_MAX - 1);
  std::memcpy(output_failure_prefix, prefix.data(), size);
  output_failure_prefix[size] = '\0';
}

void exit_process(int code) {
  flush_output();
  erase_status_line();
  leave_raw_mode();
  std::exit(code);
}

void exit_process_at_once(int code) {
  flush_output();
  leave_raw_mode();
  ::_exit(code);
}

bool on_main_thread() { return ::gettid() == ::getpid(); }
