// The program's entry: the run sequence from set-up to exit code.
#include <string>
#include <vector>

#include "messages/catalog.h"
#include "messages/fatal.h"
#include "platform/dos_services.h"
#include "report/progress.h"
#include "report/totals.h"
#include "run/options.h"
#include "run/run_state.h"
#include "search/directory_scan.h"
#include "search/target.h"

int main(int argc, char** argv) {
  init_run_state();
  if (locale_uses_utf8()) use_utf8_texts();
  name_output_failures(std::string(catalog().program_name) + ": " + catalog().write_error + ": ");
  const std::vector<std::string> arguments = parse_arguments(argc, argv);
  if (!g_run.head_buffer) show_no_memory_and_exit();
  // The keyboard is left alone when the output is for a program.
  start_console(g_run.json_output != 0);
  if (!g_run.batch_mode && !g_run.json_output) print_banner();
  // Every target is prepared, its extension checked, before the first directory is scanned.
  const std::vector<search_target> targets = prepare_targets(arguments);
  // A status line where the listing goes elsewhere than the terminal that is watched; a
  // listing on the terminal shows the progress itself.
  if (!g_run.batch_mode && !g_run.quiet && !output_is_a_terminal() &&
      (g_run.progress || error_output_is_a_terminal())) {
    start_progress();
  }
  scan_targets(targets, g_run.recurse != 0);
  end_progress();
  if (!g_run.batch_mode) print_totals();
  exit_process(0);
}
