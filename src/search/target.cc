// The directory test, the file pattern, the directory prefix and the extension check.
#include "search/target.h"

#include <algorithm>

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

// True when `extension` (upper case, with its dot) may stand in a file pattern of this run.
bool upper_extension_accepted(std::string_view extension, extension_rules rules) {
  return rules.all_names || extension_accepted(extension) ||
         (rules.archives && archive_extension_accepted(extension));
}

// The file pattern of a target split into `parts`: its name and its extension in upper case,
// "*" and ".*" where missing; nothing when its extension is refused.
std::optional<std::string> pattern_of(const path_views& parts, extension_rules rules) {
  std::string pattern;
  pattern.reserve(std::max<std::size_t>(parts.name.size(), 1) +
                  std::max<std::size_t>(parts.extension.size(), 2));
  pattern.append(parts.name.empty() ? "*" : parts.name);
  if (parts.extension.empty()) {
    pattern.append(".*");
    return pattern;
  }
  const std::size_t dot = pattern.size();
  for (const char c : parts.extension) pattern.push_back(upper_ascii(c));
  if (!upper_extension_accepted(std::string_view(pattern).substr(dot), rules)) return std::nullopt;
  return pattern;
}

// The directory prefix of a target split into `parts`.
std::string prefix_of(const path_views& parts) {
  std::string prefix = join_path(parts.drive, parts.directory, "", "");
  // A directory that ends in "." or ".." is closed by the separator its path is written with.
  if (!parts.directory.empty() && !is_path_separator(parts.directory.back())) {
    prefix.back() = heading_separator(parts.directory);
  }
  return prefix;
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
    const path_views parts = split_path_views(target, HOST_PATH_LIMITS);
    std::optional<std::string> pattern = pattern_of(parts, rules);
    const bool typed_literally = !has_wildcard(argument);
    if (!pattern) {
      print_warning(argument, catalog().extension_refused);
      if (arguments.size() == 1 || !typed_literally) return std::nullopt;
      continue;
    }
    const bool names_file = typed_literally && !parts.name.empty();
    targets.push_back({std::move(*pattern), prefix_of(parts), argument, names_file});
  }
  return targets;
}

std::optional<std::string> accepted_file_pattern(const std::string& target,
                                                 const path_limits& limits, extension_rules rules) {
  return pattern_of(split_path_views(target, limits), rules);
}

std::string make_file_pattern(const std::string& target, const path_limits& limits,
                              extension_rules rules) {
  std::optional<std::string> pattern = accepted_file_pattern(target, limits, rules);
  if (!pattern) show_message_and_exit(MSG_BAD_EXTENSION);
  return std::move(*pattern);
}

std::string make_directory_prefix(const std::string& target, const path_limits& limits) {
  return prefix_of(split_path_views(target, limits));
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
  make_upper_ascii(extension);
  if (!upper_extension_accepted(extension, rules)) show_message_and_exit(MSG_BAD_EXTENSION);
}
