// The directory scan, the walk of the subdirectories and the keyboard pause.
#include "search/directory_scan.h"

#include <string_view>

#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "messages/fatal.h"
#include "platform/dos_services.h"
#include "report/file_report.h"
#include "run/run_state.h"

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
  do {
    if (key_waiting() && !g_run.batch_mode) pause_or_quit();
    if (ends_with_ignoring_case(record.name, "EXE")) {
      report_file(prefix, record.name, KIND_EXE);
    } else if (ends_with_ignoring_case(record.name, "COM")) {
      report_file(prefix, record.name, KIND_COM);
    }
  } while (find_next(record));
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
