// The directory scan, the walk of the subdirectories and the keyboard pause.
#include "search/directory_scan.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "messages/fatal.h"
#include "platform/dos_services.h"
#include "report/file_report.h"
#include "report/progress.h"
#include "report/warnings.h"
#include "run/run_state.h"
#include "search/archive_names.h"
#include "search/archive_walk.h"

namespace {

constexpr int KEY_ESCAPE = 27;

void quit_on_escape(int key) {
  if (key == KEY_ESCAPE) show_message_and_exit(MSG_ESCAPE);
}

// What the scan of one target met, for the warnings about the target itself.
struct target_findings {
  bool matched = false;   // an entry matched its pattern, or the directory could not be listed
  bool examined = false;  // such an entry was examined as a program or an archive
};

// Reports every EXE and COM file of `directory` (printed as `prefix`) that matches `pattern`;
// with --all-names, every file of another name that begins as a program, too.
void scan_directory(const dos_directory& directory, const std::string& pattern,
                    const std::string& prefix, target_findings& findings) {
  g_run.header_pending = 1;
  progress_directory(prefix);
  find_record record;
  failure why;
  // The file mask leaves directories out: every entry is a file.
  if (!find_first_in(directory, pattern, FILE_SEARCH_MASK, record, &why)) {
    if (why.cause != FAILURE_NONE) {
      warn_of_failure(found_file_path(directory, ""), why);
      findings.matched = true;
    }
    return;
  }
  findings.matched = true;
  // With --archives: the archives met, and whether each was named as one, looked into
  // after the directory's own files.
  std::vector<std::pair<std::string, bool>> archives;
  do {
    if (key_waiting() && !g_run.batch_mode) pause_or_quit();
    int shown = NOT_SHOWN;
    if (ends_with_ignoring_case(record.name, "EXE")) {
      findings.examined = true;
      shown = report_file(directory, prefix, record.name, KIND_EXE);
    } else if (ends_with_ignoring_case(record.name, "COM")) {
      findings.examined = true;
      shown = report_file(directory, prefix, record.name, KIND_COM);
    } else if (g_run.look_in_archives && has_archive_ending(record.name)) {
      findings.examined = true;
      archives.emplace_back(record.name, true);
    } else if (g_run.all_names) {
      findings.examined = true;
      shown = report_file(directory, prefix, record.name, KIND_EXE, true);
    }
    if (g_run.look_in_archives && g_run.check_sfx && readable_self_extractor(shown)) {
      archives.emplace_back(record.name, false);
    }
  } while (find_next(record));
  for (const auto& [name, named_as_archive] : archives) {
    examine_archive(directory, prefix, name, named_as_archive);
  }
}

// A directory of the walk whose subdirectories are being entered one after another.
struct walk_level {
  dos_directory directory;
  find_record subdirectories;  // the search for them, at the one entered last
  std::size_t prefix_length = 0;  // of the printed prefix, which ends with this directory
};

// Scans every subdirectory below `top` with `pattern`, depth first in pre-order. The levels
// are kept on a stack of their own, so that no depth can exhaust the call stack; `prefix`
// (the printed path of `top`) grows and shrinks with the walk.
void walk_subdirectories(const dos_directory& top, const std::string& pattern,
                         std::string& prefix, target_findings& findings) {
  const char separator = heading_separator(prefix);
  std::vector<walk_level> levels(1);
  levels.back().directory = top;
  levels.back().prefix_length = prefix.size();
  bool found = find_first_in(top, "*.*", DIRECTORY_SEARCH_MASK, levels.back().subdirectories);
  for (;;) {
    if (!found) {
      if (levels.size() == 1) return;
      close_directory(levels.back().directory);
      levels.pop_back();
      found = find_next(levels.back().subdirectories);
      continue;
    }
    walk_level& level = levels.back();
    const find_record& record = level.subdirectories;
    if (key_waiting()) pause_or_quit();
    if (record.name == "." || record.name == ".." || (record.attribute & ATTR_DIRECTORY) == 0) {
      found = find_next(level.subdirectories);
      continue;
    }
    ++g_run.subdir_count;
    prefix.resize(level.prefix_length);
    prefix.append(record.name);
    if (prefix.back() != separator) prefix += separator;
    dos_directory subdirectory;
    if (failure why; !open_subdirectory(level.directory, record.name, subdirectory, &why)) {
      warn_of_failure(found_file_path(level.directory, record.name), why);
      found = find_next(level.subdirectories);
      continue;
    }
    scan_directory(subdirectory, pattern, prefix, findings);
    walk_level deeper;
    deeper.directory = subdirectory;
    deeper.prefix_length = prefix.size();
    found = find_first_in(subdirectory, "*.*", DIRECTORY_SEARCH_MASK, deeper.subdirectories);
    levels.push_back(std::move(deeper));
  }
}

}  // namespace

void scan_target(const search_target& target, bool recurse,
                 std::span<const std::string> names_after) {
  g_run.header_pending = 1;
  dos_directory top;
  if (failure why; !open_directory(target.prefix, top, &why)) {
    warn_of_failure(target.argument, why);
    return;
  }
  plan_file_reads(top, target.pattern, names_after);
  std::string shown_prefix = target.prefix;
  target_findings findings;
  scan_directory(top, target.pattern, shown_prefix, findings);
  if (recurse) walk_subdirectories(top, target.pattern, shown_prefix, findings);
  close_directory(top);
  if (!target.names_file) return;
  if (!findings.matched) {
    warn_of_failure(target.argument, {.cause = FAILURE_MISSING, .system_text = {}});
  } else if (!findings.examined) {
    print_warning(target.argument, catalog().not_examined);
  }
}

void scan_targets(const std::vector<search_target>& targets, bool recurse) {
  auto literal = [](const std::string& pattern) {
    return std::none_of(pattern.begin(), pattern.end(), [](char c) { return c == '*' || c == '?'; });
  };
  // For each target, how many literal names right after it share its directory, when it is a
  // literal name itself; made from the last target back, so that many names cost no more
  // than one pass.
  std::vector<std::string> patterns(targets.size());
  std::vector<std::size_t> same_after(targets.size());
  for (std::size_t i = targets.size(); i-- > 0;) {
    patterns[i] = targets[i].pattern;
    const bool joins_next = i + 1 < targets.size() && literal(targets[i].pattern) &&
                            literal(targets[i + 1].pattern) &&
                            targets[i].prefix == targets[i + 1].prefix;
    same_after[i] = joins_next ? same_after[i + 1] + 1 : 0;
  }
  const std::span<const std::string> names(patterns);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    scan_target(targets[i], recurse, names.subspan(i + 1, same_after[i]));
  }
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
