// The program's scan through the library: its targets prepared and its files handed to the
// program's own report stage. Not installed: it takes the program's records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/file_report.h"
#include "report/run_options.h"

namespace exid {

// What the program's scan came to.
struct program_scan_end {
  bool targets_refused = false;  // an extension was refused (and warned of): nothing was scanned
  std::optional<int> exit_code;  // the code the run ends with now (batch mode, Escape)
};

// Prepares every target argument, checking its extension, before the first is scanned; then
// calls `before_scan` and scans them all as `run` asks, each file reported into `state`.
program_scan_end scan_for_program(const std::vector<std::string>& targets, const ::options& run,
                                  report_state& state, void (*before_scan)(const ::options&));

}  // namespace exid
