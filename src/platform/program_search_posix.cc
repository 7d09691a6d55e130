// Program search along PATH and child programs on a POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "platform/dos_services.h"
#include "platform/terminal_posix.h"

extern char** environ;

namespace {

// The host's archivers that list an archive behind a DOS stub in place of the DOS ones;
// each takes the DOS program's listing argument.
struct host_equivalent {
  const char* dos_name;
  const char* host_name;
};
constexpr host_equivalent HOST_EQUIVALENTS[] = {
    {"PKUNZIP", "unzip"},  // -v
    {"LHARC", "lha"},      // l
    {"LHA", "lha"},        // l
    {"ARJ", "arj"},        // l
    {"PAK", "arc"},        // l
};

// The host program that stands in for `dos_name` (any letter case), or nothing.
const char* host_equivalent_of(std::string_view dos_name) {
  for (const host_equivalent& equivalent : HOST_EQUIVALENTS) {
    if (equal_ignoring_case(dos_name, equivalent.dos_name)) return equivalent.host_name;
  }
  return nullptr;
}

void add_candidate(std::vector<std::string>& candidates, std::string name) {
  if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) {
    candidates.push_back(std::move(name));
  }
}

// True when the host can start the file at `path`: an executable regular file that is an
// ELF program or a "#!" script, judged by its first bytes. A DOS program of the same name
// (an ARJ.EXE earlier on PATH) is passed over, so the search goes on to the host's program.
bool is_host_program(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got >= 2 && head[0] == '#' && head[1] == '!') return true;
  return got == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

// A program found on PATH: the path to start it by, and its file name.
struct found_program {
  std::string path;
  std::string name;
};

// The first of `candidates` that the host can start, trying every candidate in
// each PATH element in turn. An empty element is the current directory; without PATH
// nothing is searched, and the current directory never counts unless PATH names it.
std::optional<found_program> search_path(const std::vector<std::string>& candidates) {
  const char* path = ::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view element = rest.substr(0, colon);
    std::string directory = element.empty() ? "./" : std::string(element);
    if (directory.back() != '/') directory += '/';
    for (const std::string& name : candidates) {
      std::string file = directory + name;
      if (is_host_program(file)) return found_program{file, name};
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// The host path of a file as handed to a child: never mistaken for an option.
std::string child_path_argument(std::string_view host_path) {
  std::string path(host_path);
  if (!path.empty() && path[0] == '-') path.insert(0, "./");
  return path;
}

// The exit status of a child that has ended; 128 + the signal for one that a signal ended.
int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

bool find_on_path(const std::string& name) {
  std::vector<std::string> candidates;
  add_candidate(candidates, name);
  add_candidate(candidates, lower_ascii_copy(name));
  std::string_view program = name;
  const dotted_name parts = split_at_last_dot(program);
  if (equal_ignoring_case(parts.extension, ".exe") || equal_ignoring_case(parts.extension, ".com")) {
    program = parts.base;
  }
  if (const char* equivalent = host_equivalent_of(program)) add_candidate(candidates, equivalent);
  return search_path(candidates).has_value();
}

namespace {

// Waits in poll, on a descriptor of the child, until it has ended, so that a Ctrl-Z meanwhile
// stops the program at once (ThreadSanitizer holds a signal back until a waitpid returns, and
// the child, stopped by the same Ctrl-Z, never ends). Without such a descriptor waitpid alone
// waits.
void wait_in_poll(pid_t child) {
#ifdef SYS_pidfd_open
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (descriptor < 0) return;
  pollfd ended = {descriptor, POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(descriptor);
#else
  (void)child;
#endif
}

// Reads the child's standard output from `pipe_fd` into `out` until the child closes it or
// ends, keeping `limit` bytes; closes `pipe_fd`. A child that ends leaving a process of its
// own behind with the pipe open does not keep the program waiting.
void collect_output(int pipe_fd, pid_t child, std::size_t limit, child_output& out) {
  constexpr int POLL_MS = 100;
  char buffer[64 * 1024];
  bool child_ended = false;
  for (;;) {
    ssize_t got = ::read(pipe_fd, buffer, sizeof buffer);
    if (got > 0) {
      std::size_t room = limit - out.text.size();
      if (static_cast<std::size_t>(got) > room) {
        out.text.append(buffer, room);
        out.truncated = true;
        break;
      }
      out.text.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    if (child_ended) break;  // all it wrote before it ended has been read
    pollfd ready = {pipe_fd, POLLIN, 0};
    if (::poll(&ready, 1, POLL_MS) == 0) {
      siginfo_t info{};
      child_ended = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == child;
    }
  }
  ::close(pipe_fd);
}

// In a child before its exec: every signal the program catches back at its default, and
// SIGPIPE, which the program ignores, too, as Unix programs expect it.
void set_caught_signals_to_default() {
  struct sigaction action;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (::sigaction(signal_number, nullptr, &action) != 0) continue;
    const bool caught = (action.sa_flags & SA_SIGINFO) != 0 ||
                        (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    if (!caught && signal_number != SIGPIPE) continue;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// The program `program` names on the PATH: as given, in lower case, with .COM or .EXE in
// either case, or the host's own program for it.
std::optional<found_program> find_program(const std::string& program) {
  std::string lower = lower_ascii_copy(program);
  std::vector<std::string> candidates;
  add_candidate(candidates, program);
  add_candidate(candidates, lower);
  add_candidate(candidates, program + ".COM");
  add_candidate(candidates, program + ".EXE");
  add_candidate(candidates, lower + ".com");
  add_candidate(candidates, lower + ".exe");
  if (const char* equivalent = host_equivalent_of(program)) add_candidate(candidates, equivalent);
  return search_path(candidates);
}

// The child's arguments: the name it was found by, then `args` after the first, the last of
// them (the file it works on) as a host path.
std::vector<std::string> child_arguments(const std::string& name,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> child_args;
  child_args.push_back(name);
  for (std::size_t i = 1; i < args.size(); ++i) {
    child_args.push_back(i + 1 == args.size() ? child_path_argument(args[i]) : args[i]);
  }
  return child_args;
}

// A child started by start_child: its id (-1 when none), and whether its exec succeeded.
struct started_child {
  pid_t pid = -1;
  bool exec_done = false;
};

// Forks and execs `path` with `argv`, its standard output on `output` unless that is -1, and
// waits until the exec has succeeded or failed.
// fork and exec, not posix_spawn: a Ctrl-Z that stops the child before its exec would hold a
// vfork-waiting parent, unable to stop, until someone sent SIGCONT. A failed exec reports its
// errno through a pipe that a successful exec closes.
// Every signal is held across the fork, so that none of the program's handlers runs in the
// child: it sets each caught signal back to its default before it lets them in, and a Ctrl-Z
// before its exec then stops it as the kernel stops any program, until SIGCONT.
started_child start_child(const std::string& path, std::vector<char*>& argv, int output) {
  int exec_report[2] = {-1, -1};
  started_child child;
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  if (::pipe2(exec_report, O_CLOEXEC) == 0) child.pid = ::fork();
  if (child.pid == 0) {
    set_caught_signals_to_default();
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (output >= 0 && ::dup2(output, STDOUT_FILENO) < 0) ::_exit(126);
    ::execve(path.c_str(), argv.data(), environ);
    int error = errno;
    ssize_t sent = ::write(exec_report[1], &error, sizeof error);
    ::_exit(sent == sizeof error ? 127 : 126);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (exec_report[1] >= 0) ::close(exec_report[1]);
  if (child.pid > 0) {
    // Waited for in poll, where a Ctrl-Z meanwhile stops the program at once (ThreadSanitizer
    // holds a signal back until a read returns), then read.
    pollfd exec_done = {exec_report[0], POLLIN, 0};
    while (::poll(&exec_done, 1, -1) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    ssize_t reported;
    do {
      reported = ::read(exec_report[0], &exec_error, sizeof exec_error);
    } while (reported < 0 && errno == EINTR);
    child.exec_done = reported == 0;
  }
  if (exec_report[0] >= 0) ::close(exec_report[0]);
  return child;
}

// Finds `program`, starts it with `args` and waits for it; its standard output goes into
// `capture` (at most `limit` bytes) when that is given, else to the program's own.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                   child_output* capture, std::size_t limit) {
  std::optional<found_program> found = find_program(program);
  if (!found) return -1;
  std::vector<std::string> child_args = child_arguments(found->name, args);
  std::vector<char*> argv;
  for (std::string& arg : child_args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The capture pipe's ends both close on exec; only the child's copy as standard output stays.
  int output_pipe[2] = {-1, -1};
  if (capture != nullptr && ::pipe2(output_pipe, O_CLOEXEC) != 0) return -1;
  // A SIGCHLD ignored by whoever started the run would leave nothing to wait for.
  ::signal(SIGCHLD, SIG_DFL);
  flush_output();
  // The child may write to standard error too: no status line of ours under its words.
  erase_status_line();
  leave_raw_mode();
  const started_child child = start_child(found->path, argv, output_pipe[1]);
  if (capture != nullptr) {
    ::close(output_pipe[1]);
    if (child.pid > 0 && child.exec_done) {
      ::fcntl(output_pipe[0], F_SETFL, ::fcntl(output_pipe[0], F_GETFL) | O_NONBLOCK);
      collect_output(output_pipe[0], child.pid, limit, *capture);
    } else {
      ::close(output_pipe[0]);
    }
  }
  int result = -1;
  if (child.pid > 0) {
    wait_in_poll(child.pid);
    int wait_status;
    pid_t waited;
    do {
      waited = ::waitpid(child.pid, &wait_status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == child.pid && child.exec_done) result = exit_status_of(wait_status);
  }
  resume_raw_mode();
  return result;
}

}  // namespace

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  return spawn_and_wait(program, args, nullptr, 0);
}

int run_and_capture(const std::string& program, const std::vector<std::string>& args,
                    std::size_t limit, child_output& out) {
  out = {};
  return spawn_and_wait(program, args, &out, limit);
}
