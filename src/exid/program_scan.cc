// The program's scan through the library: the walk and the pipeline, reporting as the program does.
#include "exid/program_scan.h"

#include "search/scan_pipeline.h"
#include "search/target.h"

namespace exid {

program_scan_end scan_for_program(const std::vector<std::string>& targets, const ::options& run,
                                  report_state& state, void (*before_scan)(const ::options&)) {
  const std::optional<std::vector<search_target>> prepared =
      prepare_targets(targets, {.all_names = run.all_names, .archives = run.look_in_archives});
  if (!prepared) return {.targets_refused = true, .exit_code = std::nullopt};
  before_scan(run);
  return {.targets_refused = false, .exit_code = scan_targets(*prepared, run, state)};
}

}  // namespace exid
