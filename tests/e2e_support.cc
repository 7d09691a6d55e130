// Running the built programs for the end-to-end tests.
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

const std::string EXID = EXID_PATH;
const std::string EXID_NL = EXID_NL_PATH;
const std::string TEST_DATA_DIR = EXID_TEST_DATA_DIR;
const std::string ENGLISH_BANNER =
    "EXID                         version 1.00                     for help: EXID /h\n";
const std::string DUTCH_BANNER =
    "EXID                          versie 1.00                         hulp: EXID /h\n";

namespace {

// The locale variables: a program runs in the C locale unless a test sets one of them, so
// that the catalogs' bytes come out as they are.
bool is_locale_variable(const std::string& name) {
  return name == "LANG" || name == "LC_ALL" || name == "LC_CTYPE";
}

std::vector<std::string> build_environment(const run_options& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (options.env.count(name) != 0 || is_locale_variable(name)) continue;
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

std::string schema_faults(const std::string& out) {
  static const std::string schema = TEST_DATA_DIR + "/../docs/record.schema.json";
  static const std::string validator = TEST_DATA_DIR + "/validate_records.py";
  scratch_dir dir;
  write_file(dir / "records", out);
  run_result r = run_program("/usr/bin/python3", {validator, schema, dir / "records"});
  if (r.exit_code == 0 && r.out.ends_with(" records\n")) return "";
  return "validator exit " + std::to_string(r.exit_code) + ":\n" + r.out + r.err;
}

run_options in_dir(const std::string& cwd) {
  run_options options;
  options.cwd = cwd;
  return options;
}

std::vector<std::string> unprivileged_command(const std::string& program,
                                              const scratch_dir& scratch,
                                              const std::string& readable) {
  if (::geteuid() != 0) return {program};
  if (::access("/usr/bin/setpriv", X_OK) != 0) return {};
  // A copy of the program in the scratch directory, which that user can reach wherever the
  // checkout lies.
  const std::string copy = scratch / std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
  if (::chmod(copy.c_str(), 0755) != 0 || ::chmod(scratch.path.c_str(), 0755) != 0) return {};
  std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups"};
  std::vector<std::string> probe = words;
  probe.insert(probe.end(), {"/bin/sh", "-c", "test -x \"$0\" && test -r \"$1\"", copy, readable});
  const std::vector<std::string> probe_args(probe.begin() + 1, probe.end());
  if (run_program(probe[0], probe_args).exit_code != 0) return {};
  words.push_back(copy);
  return words;
}

std::vector<std::string> exid_command(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {program};
  static const char* jobs = std::getenv("EXID_E2E_JOBS");
  if (jobs != nullptr && (program == EXID || program == EXID_NL)) {
    words.push_back(std::string("--jobs=") + jobs);
  }
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env = build_environment(options);
  std::vector<std::string> words = exid_command(program, args);
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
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
    const int out_fd = options.stdout_path.empty() ? out_pipe[1] : open(options.stdout_path.c_str(), O_WRONLY);
    if (out_fd < 0) _exit(126);
    dup2(out_fd, 1);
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
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

terminal_run start_on_terminal(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd) {
  terminal_run run;
  run.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (run.master < 0 || ::grantpt(run.master) != 0 || ::unlockpt(run.master) != 0) return run;
  std::string slave_name = ::ptsname(run.master);
  run.slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  if (run.slave < 0 || ::tcgetattr(run.slave, &run.original) != 0) return run;
  std::vector<std::string> words = exid_command(program, args);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  run.pid = ::fork();
  if (run.pid == 0) {
    ::close(run.master);
    ::close(run.slave);
    ::setsid();
    // As a shell starts a foreground job: the run may inherit SIGINT ignored (a background job).
    ::signal(SIGINT, SIG_DFL);
    int terminal = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (terminal < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return run;
}
