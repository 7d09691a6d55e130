// The run's choices, made once from the command line and never changed after.
#pragma once

#include <array>
#include <cstdint>

#include "classify/categories.h"

inline constexpr std::size_t HEAD_BUFFER_SIZE = 18000;

// Values of `overlay_filter`.
enum : std::uint8_t {
  OVERLAY_FILTER_OFF = 0,
  OVERLAY_FILTER_WITH = 1,     // /RO: only files whose size differs from the header's
  OVERLAY_FILTER_WITHOUT = 2,  // /RN: only files whose size matches it
};

// Values of `record_output`.
enum : std::uint8_t {
  RECORDS_NONE = 0,  // the listing
  RECORDS_JSON = 1,  // --json: one JSON object per shown file
  RECORDS_CSV = 2,   // --csv: a header row, then one CSV row per shown file
};

struct options {
  bool view_contents = false;  // /V: list self-extracting archives with their archiver
  bool batch_mode = false;     // /B: silent run, first shown file gives the exit code
  bool recurse = false;        // /D: walk the subdirectories too
  bool check_sfx = false;      // /A /B /O /V: run the self-extractor tests
  bool count_all = false;      // /T: count files of unselected categories as well
  std::uint8_t overlay_filter = OVERLAY_FILTER_OFF;
  // --json, --csv: records in place of the listing, every message to standard error.
  std::uint8_t record_output = RECORDS_NONE;
  // --json: the record's text is made by the thread that examines the file (the library,
  // which hands out records rather than their text, makes none)
  bool record_texts = true;
  bool look_in_archives = false;  // --archives: examine the EXE and COM files in archives
  bool quiet = false;             // --quiet: no warnings and no status line
  bool progress = false;          // --progress: the status line where stderr is no terminal
  // --all-names: any extension in a pattern, and a file of another name than EXE or COM
  // examined as an EXE file when it begins with "MZ" or "ZM"
  bool all_names = false;
  unsigned jobs = 0;  // --jobs: threads that examine files; 0 for the default
  std::array<bool, CATEGORY_COUNT> selected{};  // the categories shown
};
