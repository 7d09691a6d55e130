// The program's entry: the run sequence from set-up to exit code.
#include <string>

#include "platform/dos_services.h"
#include "run/fatal.h"
#include "run/options.h"
#include "run/run_state.h"

int main(int argc, char** argv) {
  start_console();
  init_run_state();
  std::string target = parse_arguments(argc, argv);
  (void)target;
  if (!g_run.batch_mode) print_banner();
  exit_process(0);
}
