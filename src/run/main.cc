// The program's entry: the run sequence from set-up to exit code.
#include <string>

#include "platform/dos_services.h"
#include "report/totals.h"
#include "run/fatal.h"
#include "run/options.h"
#include "run/run_state.h"
#include "search/directory_scan.h"
#include "search/target.h"

int main(int argc, char** argv) {
  init_run_state();
  std::string target = parse_arguments(argc, argv);
  if (!g_run.head_buffer) show_no_memory_and_exit();
  // The keyboard is left alone when the output is for a program.
  start_console(g_run.json_output != 0);
  if (!g_run.batch_mode && !g_run.json_output) print_banner();
  mark_directory_target(target);
  const std::string pattern = make_file_pattern(target);
  const std::string prefix = make_directory_prefix(target);
  scan_directory(pattern, prefix);
  if (g_run.recurse) walk_subdirectories(prefix, pattern);
  if (!g_run.batch_mode) print_totals();
  exit_process(0);
}
