// Test-only child program: prints how it was started, ends as $PROBE_SIGNAL/_EXIT_STATUS say.
#include <signal.h>
#include <sys/auxv.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // The path it was started by, which tells the copies in different directories apart.
  const char* started_by = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  std::printf("ran %s as", started_by != nullptr ? started_by : "?");
  for (int i = 0; i < argc; ++i) std::printf(" [%s]", argv[i]);
  termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) == 0) {
    std::printf(" tty %s %s", (mode.c_lflag & ICANON) != 0 ? "icanon" : "-icanon",
                (mode.c_lflag & ECHO) != 0 ? "echo" : "-echo");
  }
  struct sigaction pipe_action;
  sigaction(SIGPIPE, nullptr, &pipe_action);
  std::printf(" sigpipe %s\n", pipe_action.sa_handler == SIG_IGN ? "ignored" : "default");
  std::fflush(stdout);
  if (const char* signal_number = std::getenv("PROBE_SIGNAL")) raise(std::atoi(signal_number));
  const char* status = std::getenv("PROBE_EXIT_STATUS");
  return status != nullptr ? std::atoi(status) : 0;
}
