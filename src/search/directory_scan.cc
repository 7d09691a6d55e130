// The report stage of the scan, item by item.
#include "search/directory_scan.h"

#include "dos/dos_path.h"
#include "messages/catalog.h"
#include "platform/dos_services.h"
#include "report/progress.h"
#include "report/warnings.h"
#include "search/archive_walk.h"
#include "search/keyboard_pause.h"

namespace {

// The exit code of Escape at a pause, when a key waits; nothing to go on.
std::optional<int> pause_on_key() {
  if (key_waiting() && pause_or_quit()) return 1;
  return std::nullopt;
}

std::optional<int> report_examined(scan_context& context, const work_item& item) {
  const options& run = context.run;
  if (!run.batch_mode) {
    if (std::optional<int> code = pause_on_key()) return code;
  }
  const examined_file file{.kind = item.file, .name = item.name, .directory = item.directory.get()};
  const reported result = context.sink.take(context.sink.context, context.prefix, file, item.result);
  if (result.exit_code) return result.exit_code;
  if (run.look_in_archives && run.check_sfx && readable_self_extractor(result.shown)) {
    context.archives.emplace_back(item.name, false);
  }
  return std::nullopt;
}

// Looks into the archives of the directory whose entries end with `item`.
std::optional<int> report_archives(scan_context& context, const work_item& item) {
  std::vector<std::pair<std::string, bool>> archives = std::move(context.archives);
  context.archives.clear();
  for (const auto& [name, named_as_archive] : archives) {
    examine_archive(context, item.directory, context.prefix, name, named_as_archive);
    if (context.exit_code) return context.exit_code;
  }
  return std::nullopt;
}

// The heading of the directory `item` begins: the target's prefix, or its parent's heading and
// its name, closed by the separator the target's prefix is written with.
void enter_heading(scan_context& context, const work_item& item) {
  std::string& prefix = context.prefix;
  std::vector<std::size_t>& lengths = context.prefix_lengths;
  if (item.depth == 0 || lengths.size() < item.depth) {
    prefix = item.target != nullptr ? item.target->prefix : std::string();
    lengths.assign(1, prefix.size());
    return;
  }
  lengths.resize(item.depth);
  const char separator = heading_separator(prefix.substr(0, lengths[0]));
  prefix.resize(lengths.back());
  prefix.append(item.name);
  if (prefix.back() != separator) prefix += separator;
  lengths.push_back(prefix.size());
}

void report_target_end(const work_item& item) {
  if (!item.target_matched) {
    warn_of_failure(item.target->argument, {.cause = FAILURE_MISSING, .system_text = {}});
  } else if (!item.target_examined) {
    print_warning(item.target->argument, catalog().not_examined);
  }
}

}  // namespace


std::optional<int> report_item(scan_context& context, const work_item& item) {
  switch (item.kind) {
    case ITEM_SUBDIRECTORY:
      ++context.state.subdir_count;
      return pause_on_key();
    case ITEM_DIRECTORY:
      context.state.header_pending = true;
      context.archives.clear();
      enter_heading(context, item);
      progress_directory(context.prefix);
      return std::nullopt;
    case ITEM_FILE:
      return report_examined(context, item);
    case ITEM_ARCHIVE:
      if (!context.run.batch_mode) {
        if (std::optional<int> code = pause_on_key()) return code;
      }
      context.archives.emplace_back(item.name, true);
      return std::nullopt;
    case ITEM_DIRECTORY_END:
      return report_archives(context, item);
    case ITEM_WARNING:
      warn_of_failure(item.name, item.why);
      return std::nullopt;
    case ITEM_TARGET_END:
      report_target_end(item);
      return std::nullopt;
  }
  return std::nullopt;
}
