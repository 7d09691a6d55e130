// The path splitter and joiner.
#include "search/target_split.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string cut(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, limit));
}

}  // namespace

path_parts split_path(std::string_view path, const path_limits& limits) {
  path_parts parts;
  // Leading blanks go before the input limit is applied, so they use up none of it. A path of
  // blanks alone becomes empty and leaves every part empty.
  std::size_t first = path.find_first_not_of(' ');
  path = first == std::string_view::npos ? std::string_view() : path.substr(first);
  path = path.substr(0, limits.input);

  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = cut(path.substr(0, 2), limits.drive);
    rest = path.substr(2);
  }

  std::size_t last_separator = rest.find_last_of("\\/");
  std::size_t last_start = last_separator == std::string_view::npos ? 0 : last_separator + 1;
  std::string_view last = rest.substr(last_start);
  // A final "." or ".." belongs to the directory. Split at its last dot, ".." would give the name
  // "." and the extension ".".
  if (last == "." || last == "..") {
    parts.directory = cut(rest, limits.directory);
    return parts;
  }
  std::string directory(rest.substr(0, last_start));

  std::size_t dot = last.rfind('.');
  std::string_view name = dot == std::string_view::npos ? last : last.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
  // "..EXE" splits at its last dot into "." and ".EXE"; the "." moves to the directory and the
  // name is left empty.
  if (name == "." || name == "..") {
    directory.append(name);
    name = std::string_view();
  }
  parts.directory = cut(directory, limits.directory);
  parts.name = cut(name, limits.name);
  parts.extension = cut(extension, limits.extension);
  return parts;
}

std::string join_path(std::string_view drive, std::string_view directory, std::string_view name,
                      std::string_view extension) {
  std::string path;
  // Only the first character of `drive` is used; the colon is written here.
  if (!drive.empty()) {
    path += drive[0];
    path += ':';
  }
  if (!directory.empty()) {
    path.append(directory);
    // A directory already closed with "/" keeps it; one ending in ".." gets a "\".
    if (!is_separator(directory.back())) path += '\\';
  }
  path.append(name);
  path.append(extension);
  return path;
}
