// The directory test, the file pattern, the directory prefix and the extension check.
#include "search/target.h"

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "report/fatal.h"
#include "platform/dos_services.h"
#include "dos/dos_wildcard.h"
#include "report/warnings.h"
#include "search/archive_names.h"

void mark_directory_target(std::string& target) {
  if (target.find('*') != std::string::npos) return;
  const std::optional<std::uint8_t> attribute = first_match_attribute(target, DIRECTORY_SEARCH_MASK);
  if (attribute && (*attribute & ATTR_DIRECTORY) != 0) target += heading_separator(target);
}

namespace {

// True when `extension` (with its dot) may stand in a file pattern of this run; upper-cases it.
bool pattern_extension_accepted(std::string& extension, extension_rules rules) {
  make_upper_ascii(extension);
  return rules.all_names || extension_accepted(extension) ||
         (rules.archives && archive_extension_accepted(extension));
}

}  // namespace

std::optional<std::vector<search_target>> prepare_targets(
    const std::vector<std::string>& arguments, extension_rules rules) {
  std::vector<search_target> targets;
  targets.reserve(arguments.size());
  std::string target;
  for (const std::string& argument : arguments) {
    target = argument;
    mark_directory_target(target);
    std::optional<std::string> pattern = accepted_file_pattern(target, HOST_PATH_LIMITS, rules);
    const bool typed_literally = !has_wildcard(argument);
    if (!pattern) {
      print_warning(argument, catalog().extension_refused);
      if (arguments.size() == 1 || !typed_literally) return std::nullopt;
      continue;
    }
    const bool names_file = typed_literally && !split_path(target, HOST_PATH_LIMITS).name.empty();
    targets.push_back({std::move(*pattern), make_directory_prefix(target), argument, names_file});
  }
  return targets;
}

std::optional<std::string> accepted_file_pattern(const std::string& target,
                                                 const path_limits& limits, extension_rules rules) {
  path_parts parts = split_path(target, limits);
  if (!parts.extension.empty() && !pattern_extension_accepted(parts.extension, rules)) {
    return std::nullopt;
  }
  const std::string_view name = parts.name, extension = parts.extension;
  return join_path("", "", name.empty() ? "*" : name, extension.empty() ? ".*" : extension);
}

std::string make_file_pattern(const std::string& target, const path_limits& limits,
                              extension_rules rules) {
  std::optional<std::string> pattern = accepted_file_pattern(target, limits, rules);
  if (!pattern) show_message_and_exit(MSG_BAD_EXTENSION);
  return std::move(*pattern);
}

std::string make_directory_prefix(const std::string& target, const path_limits& limits) {
  path_parts parts = split_path(target, limits);
  std::string prefix = join_path(parts.drive, parts.directory, "", "");
  // A directory that ends in "." or ".." is closed by the separator its path is written with.
  if (!parts.directory.empty() && !is_path_separator(parts.directory.back())) {
    prefix.back() = heading_separator(parts.directory);
  }
  return prefix;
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

void check_pattern_extension(std::string& extension, extension_rules rules) {
  if (!pattern_extension_accepted(extension, rules)) show_message_and_exit(MSG_BAD_EXTENSION);
}
