// The library's scan for the program itself: the targets of its command line scanned into its
// report, which takes the report's own records. Built into the programs; not installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/file_report.h"
#include "report/run_options.h"

namespace exid {

// How the program's scan ended.
struct report_scan_end {
  bool refused = false;          // a target's extension was refused: nothing was scanned
  std::optional<int> exit_code;  // the run's exit code when it ended before its totals
};

// Prepares every target, warning of one that is passed over; when all are accepted, scans them
// in order into `state` (headings, report lines or records, counts, pauses), under the status
// line the run asks for.
report_scan_end scan_into_report(const std::vector<std::string>& targets, const ::options& run,
                                 report_state& state);

}  // namespace exid
