// A library put before the C library (LD_PRELOAD) that holds every exec of a program that has
// EXID_TEST_AT_EXEC set, and a stop that program raises itself meanwhile, until the file
// EXID_TEST_GO names exists; it first makes the file EXID_TEST_AT_EXEC names, so that a test
// knows a child is in the moment between its fork and its exec. Test-only.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

bool at_exec = false;

// Waits until the go file exists, 20 seconds at most.
void wait_for_go() {
  const char* go = ::getenv("EXID_TEST_GO");
  if (go == nullptr) return;
  for (int i = 0; i < 2000 && ::access(go, F_OK) != 0; ++i) {
    timespec pause = {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

template <typename function>
function next_definition(const char* name) {
  return reinterpret_cast<function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int execve(const char* path, char* const argv[], char* const envp[]) {
  static const auto real = next_definition<int (*)(const char*, char* const*, char* const*)>("execve");
  if (const char* mark = ::getenv("EXID_TEST_AT_EXEC")) {
    at_exec = true;
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    wait_for_go();
    at_exec = false;
  }
  return real(path, argv, envp);
}

extern "C" int raise(int signal_number) {
  static const auto real = next_definition<int (*)(int)>("raise");
  if (at_exec && signal_number == SIGTSTP) wait_for_go();
  return real(signal_number);
}
