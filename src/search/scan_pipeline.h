// The scan as a pipeline: the walk hands out work items in the order of the output, threads
// examine the files among them, and the report stage takes them in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "report/file_report.h"
#include "report/run_options.h"
#include "search/scan_context.h"
#include "search/target.h"
#include "search/work_window.h"

// Scans every target in order and reports each file into `state`, or hands its verdict to
// `sink` when one is given. The run's exit code when it ends before its totals (batch mode's
// first shown file, Escape at a pause, a sink's stop).
std::optional<int> scan_targets(const std::vector<search_target>& targets, const options& run,
                                report_state& state, const pipeline_bounds& bounds = {},
                                pipeline_figures* figures = nullptr, verdict_sink sink = {});
