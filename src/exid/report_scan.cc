// The program's scan: its targets prepared, then scanned into its report.
#include "exid/report_scan.h"

#include "platform/dos_services.h"
#include "report/progress.h"
#include "search/scan_pipeline.h"
#include "search/target.h"

namespace exid {

report_scan_end scan_into_report(const std::vector<std::string>& targets, const ::options& run,
                                 report_state& state) {
  // Every target is prepared, its extension checked, before the first directory is scanned.
  const std::optional<std::vector<search_target>> prepared =
      prepare_targets(targets, {.all_names = run.all_names, .archives = run.look_in_archives});
  if (!prepared) return {.refused = true, .exit_code = std::nullopt};
  // A status line where the listing goes elsewhere than the terminal that is watched; a
  // listing on the terminal shows the progress itself.
  if (!run.batch_mode && !run.quiet && !output_is_a_terminal() &&
      (run.progress || error_output_is_a_terminal())) {
    start_progress();
  }
  report_scan_end end;
  end.exit_code = scan_targets(*prepared, run, state);
  end_progress();
  return end;
}

}  // namespace exid
