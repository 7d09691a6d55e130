// Process running, scratch directories and file helpers for the end-to-end tests.
#include "e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

const std::string EXID = EXID_PATH;
const std::string EXID_NL = EXID_NL_PATH;
const std::string TEST_DATA_DIR = EXID_TEST_DATA_DIR;

namespace {

std::vector<std::string> build_environment(const run_options& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (options.env.count(name) != 0) continue;
    if (std::find(options.unset_env.begin(), options.unset_env.end(), name) !=
        options.unset_env.end())
      continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

run_options in_dir(const std::string& cwd) {
  run_options options;
  options.cwd = cwd;
  return options;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env = build_environment(options);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.stdin_data.empty() && options.stdin_from_dev_null) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      close(fd);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (!options.stdin_data.empty()) {
    // Small inputs only: written at once, then closed.
    ssize_t ignored = write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
    (void)ignored;
  }
  close(in_pipe[1]);
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);

  run_result result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true;
  char buffer[65536];
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 1000))) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

scratch_dir::scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/exid-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

namespace {
int remove_entry(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_DP || type == FTW_D) {
    chmod(path, 0700);
    rmdir(path);
  } else if (type == FTW_DNR) {
    chmod(path, 0700);
  } else {
    (void)st;
    unlink(path);
  }
  return 0;
}
}  // namespace

scratch_dir::~scratch_dir() {
  // Make every directory readable first, so that unreadable ones can be emptied.
  nftw(path.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
    (void)st;
    return 0;
  }, 64, FTW_PHYS);
  nftw(path.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS);
}

std::string scratch_dir::operator/(std::string_view relative) const {
  return path + "/" + std::string(relative);
}

void make_dirs(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    mkdir(part.c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

void write_file(const std::string& path, std::string_view bytes) {
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write " + path);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

namespace {
std::vector<std::string>* snapshot_lines = nullptr;
std::size_t snapshot_root_length = 0;
int record_entry(const char* path, const struct stat* st, int type, struct FTW*) {
  std::ostringstream line;
  line << (path + snapshot_root_length) << ' ' << type << ' ' << st->st_mode << ' '
       << st->st_size << ' ' << st->st_mtim.tv_sec << '.' << st->st_mtim.tv_nsec;
  snapshot_lines->push_back(line.str());
  return 0;
}
}  // namespace

std::string snapshot_tree(const std::string& root) {
  std::vector<std::string> lines;
  snapshot_lines = &lines;
  snapshot_root_length = root.size();
  nftw(root.c_str(), record_entry, 64, FTW_PHYS);
  snapshot_lines = nullptr;
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}
