// The program's entry: the run sequence from set-up to exit code.
#include <new>
#include <string>

#include "exid/report_scan.h"
#include "messages/catalog.h"
#include "platform/dos_services.h"
#include "report/fatal.h"
#include "report/file_report.h"
#include "report/totals.h"
#include "report/warnings.h"
#include "run/options.h"

int main(int argc, char** argv) {
  // Every allocation that fails ends the run with the out-of-memory message.
  std::set_new_handler(on_allocation_failure);
  if (locale_uses_utf8()) use_utf8_texts();
  name_output_failures(std::string(catalog().program_name) + ": " + catalog().write_error + ": ");
  const command_line command = parse_arguments(argc, argv);
  const options& run = command.run;
  if (run.quiet) silence_warnings();
  // The keyboard is left alone when the output is for a program.
  start_console(run.record_output != RECORDS_NONE);
  if (!run.batch_mode && run.record_output == RECORDS_NONE) print_banner();
  report_state state;
  const exid::report_scan_end end = exid::scan_into_report(command.targets, run, state);
  if (end.refused) show_message_and_exit(MSG_BAD_EXTENSION);
  if (end.exit_code) exit_process(*end.exit_code);
  if (!run.batch_mode && !print_totals(state, run)) show_message_and_exit(MSG_NO_FILES);
  exit_process(0);
}
