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

// Bounds of what is in flight between the walk and the report stage; never of what was seen.
struct pipeline_bounds {
  std::size_t items = 1024;        // work items handed out and not yet reported
  std::size_t listings = 16;       // subdirectories listed ahead of the walk in its deepest directory
  std::size_t chunk_files = 16;    // files one thread takes at a time, the most
};

// What the examining threads did, for tests.
struct pipeline_figures {
  unsigned threads = 0;                // started
  std::uint64_t files_by_threads = 0;  // files examined by them rather than by the report stage
  std::uint64_t listings_by_threads = 0;
  // Called on the main thread before item `number` is reported, with the figures so far.
  std::function<void(std::uint64_t number, const pipeline_figures& so_far)> before_report;
};

// Scans every target in order and reports each file into `state`, or hands its verdict to
// `sink` when one is given. The run's exit code when it ends before its totals (batch mode's
// first shown file, Escape at a pause, a sink's stop).
std::optional<int> scan_targets(const std::vector<search_target>& targets, const options& run,
                                report_state& state, const pipeline_bounds& bounds = {},
                                pipeline_figures* figures = nullptr, verdict_sink sink = {});
