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

using execve_function = int (*)(const char*, char* const*, char* const*);
using raise_function = int (*)(int);
execve_function real_execve = nullptr;
raise_function real_raise = nullptr;

// Found when the library is loaded: raise is called from signal handlers, where dlsym may not be.
__attribute__((constructor)) void find_real_functions() {
  real_execve = reinterpret_cast<execve_function>(::dlsym(RTLD_NEXT, "execve"));
  real_raise = reinterpret_cast<raise_function>(::dlsym(RTLD_NEXT, "raise"));
}

}  // namespace

extern "C" int execve(const char* path, char* const argv[], char* const envp[]) {
  if (const char* mark = ::getenv("EXID_TEST_AT_EXEC")) {
    at_exec = true;
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    wait_for_go();
    at_exec = false;
  }
  return real_execve(path, argv, envp);
}

extern "C" int raise(int signal_number) {
  if (at_exec && signal_number == SIGTSTP) wait_for_go();
  return real_raise(signal_number);
}
