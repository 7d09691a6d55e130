// The console and standard output on a POSIX host.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_services.h"
#include "platform/terminal_posix.h"

namespace {

// Standard output: written at once on a terminal, else gathered here.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;
char output_buffer[OUTPUT_BUFFER_SIZE];
std::size_t output_used = 0;
bool output_is_terminal = false;

// The keyboard: standard input when it is a terminal and the run is in its foreground.
bool keyboard_present = false;
termios saved_mode;  // the terminal's mode before the run
termios run_mode;    // ICANON and ECHO off, ISIG kept
volatile sig_atomic_t raw_mode_on = 0;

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

void restore_terminal() {
  if (raw_mode_on == 0) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  raw_mode_on = 0;
}

void restore_terminal_at_exit() { restore_terminal(); }

// SIGINT, SIGTERM, SIGHUP: the terminal gets its mode back, then the signal ends the
// process as it would have without the handler (the handler is reset on entry).
extern "C" void end_on_signal(int signal_number) {
  restore_terminal();
  ::raise(signal_number);
}

void install_signal_handlers() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous;
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // a signal the caller ignores stays ignored
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// SIGINT, SIGTERM, SIGHUP with whole lines only: at once when no write is under way,
// else once the line being written is out (write_all ends the process then).
extern "C" void end_after_line(int signal_number) {
  if (writing_lines == 0) {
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

// Writes all bytes to file descriptor 1. A closed pipe ends the process the
// way it ends other Unix tools; any other failure ends it with exit code 1.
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
      ::_exit(1);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  writing_lines = 0;
  if (ending_signal != 0) ::raise(ending_signal);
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

void leave_raw_mode() { restore_terminal(); }

void resume_raw_mode() {
  if (!keyboard_present) return;
  raw_mode_on = 1;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &run_mode);
}

void start_console(bool whole_lines) {
  output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  ::signal(SIGPIPE, SIG_IGN);
  if (whole_lines) {
    whole_lines_only = true;
    install_line_signal_handlers();
    return;
  }
  if (keyboard_present || ::isatty(STDIN_FILENO) != 1) return;
  // A run in the background has no keyboard: changing the mode would stop it (SIGTTOU).
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
  if (::tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;
  run_mode = saved_mode;
  run_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  run_mode.c_lflag |= ISIG;
  run_mode.c_cc[VMIN] = 1;
  run_mode.c_cc[VTIME] = 0;
  keyboard_present = true;
  install_signal_handlers();
  std::atexit(restore_terminal_at_exit);
  resume_raw_mode();
}

bool key_waiting() {
  if (!keyboard_present) return false;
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
  if (!keyboard_present || pending_code >= 0 || pushed_byte >= 0) return;
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  while (::poll(&input, 1, -1) < 0 && errno == EINTR) {
  }
}

int read_key() {
  if (!keyboard_present) return 0;
  if (pending_code >= 0) {
    int code = pending_code;
    pending_code = -1;
    return code;
  }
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
  if (output_is_terminal) write_output("\x1b[K");
}

void write_output(std::string_view text) {
  if (output_is_terminal) {
    write_all(text.data(), text.size());
    return;
  }
  if (output_used + text.size() > OUTPUT_BUFFER_SIZE) {
    flush_output();
    if (text.size() >= OUTPUT_BUFFER_SIZE) {
      write_all(text.data(), text.size());
      return;
    }
  }
  std::memcpy(output_buffer + output_used, text.data(), text.size());
  output_used += text.size();
}

void print_output(const char* format, ...) {
  va_list args;
  if (!output_is_terminal && OUTPUT_BUFFER_SIZE - output_used >= 512) {
    // Straight into the output buffer when it has room for a line.
    va_start(args, format);
    const std::size_t room = OUTPUT_BUFFER_SIZE - output_used;
    int length = std::vsnprintf(output_buffer + output_used, room, format, args);
    va_end(args);
    if (length < 0) return;
    if (static_cast<std::size_t>(length) < room) {
      output_used += static_cast<std::size_t>(length);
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

void write_error_output(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to tell it
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void exit_process(int code) {
  flush_output();
  restore_terminal();
  std::exit(code);
}
