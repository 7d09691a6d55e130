// Program search along PATH and child programs on a POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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

bool is_executable_file(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A program found on PATH: the path to start it by, and its file name.
struct found_program {
  std::string path;
  std::string name;
};

// The first of `candidates` that is an executable regular file, trying every candidate in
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
      if (is_executable_file(file)) return found_program{file, name};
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

// Finds `program`, starts it with `args` and waits for it; its standard output goes into
// `capture` (at most `limit` bytes) when that is given, else to the program's own.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                   child_output* capture, std::size_t limit) {
  std::string lower = lower_ascii_copy(program);
  std::vector<std::string> candidates;
  add_candidate(candidates, program);
  add_candidate(candidates, lower);
  add_candidate(candidates, program + ".COM");
  add_candidate(candidates, program + ".EXE");
  add_candidate(candidates, lower + ".com");
  add_candidate(candidates, lower + ".exe");
  if (const char* equivalent = host_equivalent_of(program)) add_candidate(candidates, equivalent);
  std::optional<found_program> found = search_path(candidates);
  if (!found) return -1;

  std::vector<std::string> child_args;
  child_args.push_back(found->name);
  for (std::size_t i = 1; i < args.size(); ++i) {
    child_args.push_back(i + 1 == args.size() ? child_path_argument(args[i]) : args[i]);
  }
  std::vector<char*> argv;
  for (std::string& arg : child_args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Both ends close in the child on exec; only its copy as standard output stays open.
  int output_pipe[2] = {-1, -1};
  if (capture != nullptr && ::pipe2(output_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (capture != nullptr) ::posix_spawn_file_actions_adddup2(&actions, output_pipe[1], STDOUT_FILENO);

  // The child gets SIGPIPE back as Unix programs expect it; a SIGCHLD ignored by whoever
  // started the run would leave nothing to wait for.
  ::signal(SIGCHLD, SIG_DFL);
  posix_spawnattr_t attributes;
  int result = -1;
  if (::posix_spawnattr_init(&attributes) == 0) {
    sigset_t reset_signals;
    sigemptyset(&reset_signals);
    sigaddset(&reset_signals, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &reset_signals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    flush_output();
    leave_raw_mode();
    pid_t child;
    int error = ::posix_spawn(&child, found->path.c_str(), &actions, &attributes, argv.data(),
                              environ);
    ::posix_spawnattr_destroy(&attributes);
    if (capture != nullptr) {
      ::close(output_pipe[1]);
      output_pipe[1] = -1;
      if (error == 0) {
        ::fcntl(output_pipe[0], F_SETFL, ::fcntl(output_pipe[0], F_GETFL) | O_NONBLOCK);
        collect_output(output_pipe[0], child, limit, *capture);
        output_pipe[0] = -1;
      }
    }
    if (error == 0) {
      int wait_status;
      pid_t waited;
      do {
        waited = ::waitpid(child, &wait_status, 0);
      } while (waited < 0 && errno == EINTR);
      if (waited == child) result = exit_status_of(wait_status);
    }
    resume_raw_mode();
  }
  ::posix_spawn_file_actions_destroy(&actions);
  for (int fd : output_pipe) {
    if (fd >= 0) ::close(fd);
  }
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
