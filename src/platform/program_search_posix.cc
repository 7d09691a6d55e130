// Program search along PATH and child programs on a POSIX host.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/any_case_posix.h"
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

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

// The host program that stands in for `dos_name` (any letter case), or nothing.
const char* host_equivalent_of(std::string_view dos_name) {
  std::string upper(dos_name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  for (const host_equivalent& equivalent : HOST_EQUIVALENTS) {
    if (upper == equivalent.dos_name) return equivalent.host_name;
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

// The path handed to a child: host separators, and never mistaken for an option.
std::string child_path_argument(std::string_view dos_path) {
  std::string path(dos_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  struct stat status;
  std::string any_case;
  if (::stat(path.c_str(), &status) != 0 && resolve_any_case(path, false, any_case)) {
    path = any_case;
  }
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
  add_candidate(candidates, lower_case(name));
  std::string_view program = name;
  std::size_t dot = program.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension = lower_case(program.substr(dot));
    if (extension == ".exe" || extension == ".com") program = program.substr(0, dot);
  }
  if (const char* equivalent = host_equivalent_of(program)) add_candidate(candidates, equivalent);
  return search_path(candidates).has_value();
}

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::string lower = lower_case(program);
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

  // A SIGCHLD ignored by whoever started the run would leave nothing to wait for.
  ::signal(SIGCHLD, SIG_DFL);
  flush_output();
  leave_raw_mode();
  // fork and exec, not posix_spawn: a Ctrl-Z that stops the child before its exec would
  // hold a vfork-waiting parent, unable to stop, until someone sent SIGCONT. A failed exec
  // reports its errno through a pipe that a successful exec closes.
  int exec_report[2];
  if (::pipe2(exec_report, O_CLOEXEC) != 0) {
    resume_raw_mode();
    return -1;
  }
  pid_t child = ::fork();
  if (child == 0) {
    // The child gets SIGPIPE back as Unix programs expect it.
    struct sigaction pipe_default;
    std::memset(&pipe_default, 0, sizeof pipe_default);
    pipe_default.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &pipe_default, nullptr);
    ::execve(found->path.c_str(), argv.data(), environ);
    int error = errno;
    ssize_t sent = ::write(exec_report[1], &error, sizeof error);
    ::_exit(sent == sizeof error ? 127 : 126);
  }
  ::close(exec_report[1]);
  int exec_error = 0;
  ssize_t reported = -1;
  if (child > 0) {
    do {
      reported = ::read(exec_report[0], &exec_error, sizeof exec_error);
    } while (reported < 0 && errno == EINTR);
  }
  ::close(exec_report[0]);
  int result = -1;
  if (child > 0) {
    int wait_status;
    pid_t waited;
    do {
      waited = ::waitpid(child, &wait_status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == child && reported == 0) result = exit_status_of(wait_status);
  }
  resume_raw_mode();
  return result;
}
