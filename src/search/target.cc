// The directory test, the file pattern, the directory prefix and the extension check.
#include "search/target.h"

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "messages/fatal.h"
#include "platform/dos_services.h"

void mark_directory_target(std::string& target) {
  if (target.find('*') != std::string::npos) return;
  find_record record;
  if (find_first(target, DIRECTORY_SEARCH_MASK, record) &&
      (record.attribute & ATTR_DIRECTORY) != 0) {
    target += '\\';
  }
}

std::string make_file_pattern(const std::string& target, const path_limits& limits) {
  path_parts parts = split_path(target, limits);
  // Both are empty here: appended, not assigned, which GCC 12 no longer takes for an
  // overlapping copy (-Wrestrict).
  if (parts.name.empty()) parts.name.push_back('*');
  if (parts.extension.empty()) {
    parts.extension.append(".*");
  } else {
    check_pattern_extension(parts.extension);
  }
  return join_path("", "", parts.name, parts.extension);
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
  if (!extension_accepted(extension)) show_message_and_exit(MSG_BAD_EXTENSION);
}
