// The DOS and console services on a POSIX host.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_services.h"

namespace {

// Standard output: written at once on a terminal, else gathered here.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;
char output_buffer[OUTPUT_BUFFER_SIZE];
std::size_t output_used = 0;
bool output_is_terminal = false;

void restore_terminal() {}

// Writes all bytes to file descriptor 1. A closed pipe ends the process the
// way it ends other Unix tools; any other failure ends it with exit code 1.
void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      restore_terminal();
      if (errno == EPIPE) {
        ::signal(SIGPIPE, SIG_DFL);
        ::raise(SIGPIPE);
      }
      ::_exit(1);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void start_console() {
  output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  ::signal(SIGPIPE, SIG_IGN);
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
  char line[512];
  va_list args;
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

void exit_process(int code) {
  flush_output();
  restore_terminal();
  std::exit(code);
}
