// Scratch trees, child processes and pseudo-terminals for the platform tests. Test-only.
#include "platform/posix_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <limits>

#include "platform/any_case_posix.h"
#include "platform/dos_services.h"
#include "platform/file_posix.h"
#include "platform/host_directory.h"

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

using clock_type = std::chrono::steady_clock;

int milliseconds_left(clock_type::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// In the child: runs the body and ends the way the program ends. A stuck child is
// ended by SIGALRM, so no test waits on it forever.
[[noreturn]] void run_body(const std::function<void()>& body, int timeout_ms) {
  ::alarm(static_cast<unsigned>(timeout_ms / 1000 + 1));
  body();
  exit_process(0);
}

}  // namespace

hang_guard::hang_guard(unsigned seconds) { ::alarm(seconds); }

hang_guard::~hang_guard() { ::alarm(0); }

int lowest_free_descriptor() {
  int fd = ::dup(0);
  if (fd < 0) fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  return fd;
}

child_result wait_for_child(pid_t pid, int timeout_ms) {
  child_result result;
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (clock_type::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

child_result run_child(const std::function<void()>& body, int stdin_fd, int stdout_fd,
                       int timeout_ms) {
  int out_pipe[2] = {-1, -1};
  if (stdout_fd < 0) check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  std::fflush(nullptr);
  pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    int input = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY);
    ::dup2(input, STDIN_FILENO);
    ::dup2(stdout_fd >= 0 ? stdout_fd : out_pipe[1], STDOUT_FILENO);
    run_body(body, timeout_ms);
  }
  std::string out;
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  if (stdout_fd < 0) {
    ::close(out_pipe[1]);
    char chunk[4096];
    for (;;) {
      pollfd ready = {out_pipe[0], POLLIN, 0};
      if (::poll(&ready, 1, milliseconds_left(deadline)) <= 0) break;
      ssize_t got = ::read(out_pipe[0], chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out_pipe[0]);
  }
  child_result result = wait_for_child(pid, std::max(milliseconds_left(deadline), 1));
  result.out = out;
  return result;
}

pty_child::~pty_child() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
}

void start_on_pty(pty_child& child, const std::function<void()>& body) {
  child.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(child.master >= 0, "posix_openpt");
  check(::grantpt(child.master) == 0 && ::unlockpt(child.master) == 0, "unlockpt");
  std::string slave_name = ::ptsname(child.master);
  child.slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(child.slave >= 0, "open " + slave_name);
  check(::tcgetattr(child.slave, &child.initial_mode) == 0, "tcgetattr");
  std::fflush(nullptr);
  child.pid = ::fork();
  check(child.pid >= 0, "fork");
  if (child.pid == 0) {
    ::setsid();
    int terminal = ::open(slave_name.c_str(), O_RDWR);
    if (terminal < 0) ::_exit(120);
    ::ioctl(terminal, TIOCSCTTY, 0);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(terminal, fd);
    if (terminal > STDERR_FILENO) ::close(terminal);
    run_body(body, 20000);
  }
}

std::string read_until(int master, std::string_view marker, int timeout_ms) {
  std::string seen;
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (seen.find(marker) == std::string::npos) {
    pollfd ready = {master, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds_left(deadline)) <= 0) break;
    char chunk[256];
    ssize_t got = ::read(master, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(got));
  }
  return seen;
}

void type_keys(int master, std::string_view bytes) {
  check(::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
        "write to terminal");
}

std::optional<dos_file> open_file(const std::string& path) {
  const std::optional<std::string> host = host_path(path);
  if (!host) return std::nullopt;
  failure why;
  std::optional<opened_file> opened = open_for_examining(AT_FDCWD, host->c_str(), nullptr, 0, why);
  if (opened) return opened->file;
  if (why.cause != FAILURE_MISSING) return std::nullopt;
  const int handle = open_any_case(*host, false, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat status;
  if (handle < 0) return std::nullopt;
  if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(handle);
    return std::nullopt;
  }
  return dos_file{handle, static_cast<std::uint64_t>(status.st_size)};
}

bool seek_file(dos_file& file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::lseek(file.handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}
