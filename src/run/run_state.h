// The one record of the run: options, counters, the file-head buffer and the category table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "classify/categories.h"

inline constexpr std::size_t HEAD_BUFFER_SIZE = 18000;

// Values of `overlay_filter`.
enum : std::uint8_t {
  OVERLAY_FILTER_OFF = 0,
  OVERLAY_FILTER_WITH = 1,     // /RO: only files whose size differs from the header's
  OVERLAY_FILTER_WITHOUT = 2,  // /RN: only files whose size matches it
};

struct run_state {
  std::uint8_t view_contents = 0;  // /V: list self-extracting archives with their archiver
  std::uint8_t batch_mode = 0;     // /B: silent run, first shown file gives the exit code
  std::uint32_t subdir_count = 0;  // subdirectories entered by the walk
  std::uint8_t recurse = 0;        // /D: walk the subdirectories too
  std::uint8_t check_sfx = 0;      // /A /B /O /V: run the self-extractor tests
  std::unique_ptr<std::uint8_t[]> head_buffer;  // HEAD_BUFFER_SIZE bytes, reused for every file
  std::uint8_t overlay_filter = OVERLAY_FILTER_OFF;
  std::uint32_t overlay_count = 0;  // shown EXE files whose size differs from the header's
  category_entry category_table[CATEGORY_COUNT];
  std::uint8_t count_all = 0;       // /T: count files of unselected categories as well
  // The current directory's heading is still to be printed: it comes before the directory's
  // first shown file, so a directory without one prints none.
  std::uint8_t header_pending = 0;
  std::optional<std::string> last_heading;  // the prefix of the heading printed last
  std::uint8_t json_output = 0;     // --json: a record per shown file, messages to standard error
  std::uint8_t look_in_archives = 0;  // --archives: examine the EXE and COM files in archives
  std::uint32_t jobs = 0;           // --jobs: reader threads; 0 for the default
  std::uint8_t quiet = 0;           // --quiet: no warnings and no status line
  std::uint8_t progress = 0;        // --progress: the status line even where stderr is no terminal
  // --all-names: any extension in a pattern, and a file of another name than EXE or COM
  // examined as an EXE file when it begins with "MZ" or "ZM"
  std::uint8_t all_names = 0;
};

// The run's state; every field is zero until init_run_state runs.
extern run_state g_run;

// Resets every field but `header_pending` and allocates `head_buffer`, which stays
// empty when the allocation fails (main ends the run then, once it knows where to say so).
// From then on any other failed allocation ends the run with the out-of-memory message.
void init_run_state();
