// The directory scan, the walk of the subdirectories and the keyboard pause.
#include "search/directory_scan.h"

#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "messages/fatal.h"
#include "platform/dos_services.h"
#include "report/file_report.h"
#include "run/run_state.h"
#include "search/archive_names.h"
#include "search/archive_walk.h"

namespace {

constexpr int KEY_ESCAPE = 27;

void quit_on_escape(int key) {
  if (key == KEY_ESCAPE) show_message_and_exit(MSG_ESCAPE);
}

}  // namespace

void scan_directory(const std::string& pattern, const std::string& prefix) {
  std::string search_path = prefix + pattern;
  g_run.header_pending = 1;
  find_record record;
  // The file mask leaves directories out: every entry is a file.
  if (!find_first(search_path, FILE_SEARCH_MASK, record)) return;
  // With --archives: the archives met, and whether each was named as one, looked into
  // after the directory's own files.
  std::vector<std::pair<std::string, bool>> archives;
  do {
    if (key_waiting() && !g_run.batch_mode) pause_or_quit();
    int shown = NOT_SHOWN;
    if (ends_with_ignoring_case(record.name, "EXE")) {
      shown = report_file(prefix, record.name, KIND_EXE);
    } else if (ends_with_ignoring_case(record.name, "COM")) {
      shown = report_file(prefix, record.name, KIND_COM);
    } else if (g_run.look_in_archives && has_archive_ending(record.name)) {
      archives.emplace_back(record.name, true);
    }
    if (g_run.look_in_archives && g_run.check_sfx && readable_self_extractor(shown)) {
      archives.emplace_back(record.name, false);
    }
  } while (find_next(record));
  for (const auto& [name, named_as_archive] : archives) {
    examine_archive(prefix, name, named_as_archive);
  }
}

void walk_subdirectories(const std::string& prefix, const std::string& pattern) {
  std::string search_path = prefix + "*.*";
  find_record record;
  if (!find_first(search_path, DIRECTORY_SEARCH_MASK, record)) return;
  std::string subdirectory;
  do {
    if (key_waiting()) pause_or_quit();
    if (record.name == "." || record.name == ".." ||
        (record.attribute & ATTR_DIRECTORY) == 0) {
      continue;
    }
    ++g_run.subdir_count;
    subdirectory.assign(prefix).append(record.name);
    if (subdirectory.back() != '\\') subdirectory += '\\';
    scan_directory(pattern, subdirectory);
    walk_subdirectories(subdirectory, pattern);
  } while (find_next(record));
}

void pause_or_quit() {
  quit_on_escape(read_key());
  write_output(catalog().pause_prompt);
  wait_for_key();
  cursor_to_column_1();
  clear_to_end_of_line();
  quit_on_escape(read_key());
  cursor_to_column_1();
  clear_to_end_of_line();
}
