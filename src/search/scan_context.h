// What the report stage of a scan works with, and where the verdicts go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_directory.h"
#include "report/file_report.h"
#include "report/run_options.h"

// Takes the verdict on each file examined, on disk or in an archive, in the walk's order: the
// report of the program, or a caller of the scan as a library. `context` is its own.
struct verdict_sink {
  reported (*take)(void* context, const std::string& prefix, const examined_file& file,
                   const verdict& found) = nullptr;
  void* context = nullptr;
};

// The program's report as a sink: report_file into `state`, for a `report_target`.
struct report_target {
  report_state& state;
  const options& run;
};
inline reported report_into(void* target, const std::string& prefix, const examined_file& file,
                            const verdict& found) {
  report_target& to = *static_cast<report_target*>(target);
  return report_file(to.state, to.run, prefix, file, found);
}

// What the report stage works with; on the main thread only.
struct scan_context {
  const options& run;
  report_state& state;
  directory_cache& cache;  // the main thread's directories, for the archives
  verdict_sink sink;
  // The current directory's archives, with whether each was named as one, looked into after
  // its own files.
  std::vector<std::pair<std::string, bool>> archives{};
  std::vector<std::uint8_t> head = std::vector<std::uint8_t>(HEAD_BUFFER_SIZE);  // a member's
  std::optional<int> exit_code{};  // set when the run ends early
  // The heading of the directory whose entries are being reported, and the length it had at
  // each depth above, so that it grows and shrinks with the walk.
  std::string prefix{};
  std::vector<std::size_t> prefix_lengths{};
};
