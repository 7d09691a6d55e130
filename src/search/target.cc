// The directory test, the file pattern, the directory prefix and the extension check.
#include "search/target.h"

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "messages/fatal.h"
#include "platform/dos_services.h"
#include "run/run_state.h"
#include "search/archive_names.h"

void mark_directory_target(std::string& target) {
  if (target.find('*') != std::string::npos) return;
  find_record record;
  if (find_first(target, DIRECTORY_SEARCH_MASK, record) &&
      (record.attribute & ATTR_DIRECTORY) != 0) {
    target += target.starts_with('/') ? '/' : '\\';
  }
}

std::vector<search_target> prepare_targets(const std::vector<std::string>& arguments) {
  std::vector<search_target> targets;
  targets.reserve(arguments.size());
  std::string target;
  for (const std::string& argument : arguments) {
    target = argument;
    mark_directory_target(target);
    targets.push_back({make_file_pattern(target), make_directory_prefix(target)});
  }
  return targets;
}

std::string make_file_pattern(const std::string& target, const path_limits& limits) {
  path_parts parts = split_path(target, limits);
  if (!parts.extension.empty()) check_pattern_extension(parts.extension);
  const std::string_view name = parts.name, extension = parts.extension;
  return join_path("", "", name.empty() ? "*" : name, extension.empty() ? ".*" : extension);
}

std::string make_directory_prefix(const std::string& target, const path_limits& limits) {
  path_parts parts = split_path(target, limits);
  return join_path(parts.drive, parts.directory, "", "");
}

bool extension_accepted(std::string_view extension) {
  std::size_t length = extension.size();
  if (length > 4) return false;
  for (std::size_t entry = 0; entry + 4 <= extension_table.size(); entry += 4) {
    std::string_view candidate = extension_table.substr(entry, 4);
    if (candidate.substr(0, length) == extension && (length == 4 || candidate[length] == ' ')) {
      return true;
    }
  }
  return false;
}

void check_pattern_extension(std::string& extension) {
  make_upper_ascii(extension);
  if (!g_run.all_names && !extension_accepted(extension) &&
      !(g_run.look_in_archives && archive_extension_accepted(extension))) {
    show_message_and_exit(MSG_BAD_EXTENSION);
  }
}
