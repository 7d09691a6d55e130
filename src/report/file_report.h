// The report stage of one examined file: counting, filters, batch exit, report line or record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "classify/categories.h"
#include "exid/verdict.h"
#include "platform/host_directory.h"
#include "report/examine.h"
#include "report/json_record.h"
#include "report/record_fields.h"
#include "report/run_options.h"

// What the report stage keeps from one file to the next; it has one owner, the report stage.
struct report_state {
  std::array<std::uint32_t, CATEGORY_COUNT> counts{};  // counted files per category
  std::uint32_t overlay_count = 0;  // shown EXE files whose size differs from the header's
  std::uint32_t subdir_count = 0;   // subdirectories entered by the walk
  // The current directory's heading is still to be printed: it comes before the directory's
  // first shown file, so a directory without one prints none.
  bool header_pending = false;
  std::optional<std::string> last_heading;  // the prefix of the heading printed last
  std::string line;                         // the report line, reused
};

// A file examined, as the report names it.
struct examined_file {
  file_kind kind = KIND_EXE;
  std::string_view name;                     // shown in the report line
  const host_directory* directory = nullptr;  // a file on disk: where records and /V find it
  const member_record* member = nullptr;     // a member of an archive: never listed
};

// What report_file gives for a file that was not shown.
inline constexpr int NOT_SHOWN = -1;

// What reporting a file came to.
struct reported {
  int shown = NOT_SHOWN;          // the category of a shown file
  std::optional<int> exit_code;   // batch mode: the code the run ends with, now
};

// Counts, filters and, when shown, reports `file` (printed under `prefix`) by its verdict: a
// failure is warned of, a file that is no program passed over. In batch mode the first file
// of a selected category gives the run's exit code.
reported report_file(report_state& state, const options& run, const std::string& prefix,
                     const examined_file& file, const verdict& found);
// Whether a classified file is shown by the run's filters: its category is selected (else it
// is counted with /T) and its size facts pass /RO or /RN. In batch mode the exit code it gives.
reported choose_shown(report_state& state, const options& run, const verdict& found);
// Sets `record` to the record of a shown file (its archiver's listing apart); `directory` is
// the host path of its directory ("" or ending in "/"). Assigns into the record's texts, so
// that a record reused from file to file allocates nothing once they have grown.
void make_record(const options& run, const examined_file& file, const verdict& found,
                 std::string_view directory, exid::verdict& record);
// Sets `path` to the host path of the directory of `file` ("" or ending in "/"), as
// make_record takes it; "" for a member of an archive.
void set_directory_path(const examined_file& file, std::string& path);
// With --json and without /V, puts the record of a classified file into `found.record`, as
// the report stage would write it, so that the thread that examined the file makes it. Any
// thread.
void make_record_text(const options& run, const examined_file& file, verdict& found);
// Prints the directory heading when it is still pending and `prefix` is not the prefix of the
// heading printed last, and marks it printed.
void print_directory_header(report_state& state, const std::string& prefix);
