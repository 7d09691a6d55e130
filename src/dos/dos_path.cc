// The path splitter and joiner.
#include "dos/dos_path.h"

#include <algorithm>

path_views split_path_views(std::string_view path, const path_limits& limits) {
  path_views parts;
  std::size_t first = path.find_first_not_of(' ');
  path = first == std::string_view::npos ? std::string_view() : path.substr(first);
  path = path.substr(0, limits.input);

  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, std::min<std::size_t>(2, limits.drive));
    rest = path.substr(2);
  }

  std::size_t last_start = rest.size();
  while (last_start > 0 && !is_path_separator(rest[last_start - 1])) --last_start;
  std::string_view last = rest.substr(last_start);
  if (last == "." || last == "..") {
    parts.directory = rest.substr(0, limits.directory);
    return parts;
  }
  std::string_view directory = rest.substr(0, last_start);

  auto [name, extension] = split_at_last_dot(last);
  if (name == "." || name == "..") {
    // The name follows the directory in the path, so the two stay one run of it.
    directory = rest.substr(0, last_start + name.size());
    name = std::string_view();
  }
  parts.directory = directory.substr(0, limits.directory);
  parts.name = name.substr(0, limits.name);
  parts.extension = extension.substr(0, limits.extension);
  return parts;
}

path_parts split_path(std::string_view path, const path_limits& limits) {
  const path_views views = split_path_views(path, limits);
  return {std::string(views.drive), std::string(views.directory), std::string(views.name),
          std::string(views.extension)};
}

std::string join_path(std::string_view drive, std::string_view directory, std::string_view name,
                      std::string_view extension) {
  std::string path;
  if (!drive.empty()) {
    path += drive[0];
    path += ':';
  }
  if (!directory.empty()) {
    path.append(directory);
    if (!is_path_separator(directory.back())) path += '\\';
  }
  path.append(name);
  path.append(extension);
  return path;
}
