// DOS-style paths: split into drive, directory, name and extension, joined, and made host paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest input used and longest component kept; longer ones are cut to their first characters.
struct path_limits {
  std::size_t input;
  std::size_t drive;
  std::size_t directory;
  std::size_t name;
  std::size_t extension;
};

// The limits of DOS: 80 characters of input, 8.3 names. The program itself uses the host's;
// the tests and the fuzz target hold the splitting to these as well.
inline constexpr path_limits DOS_PATH_LIMITS = {80, 2, 65, 8, 4};
// The limits this program works with: the host's own for the input, the directory
// and the name, so nothing of a real path is cut; the extension keeps its cut.
inline constexpr path_limits HOST_PATH_LIMITS = {4096, 2, 4096, 255, 4};

struct path_parts {
  std::string drive;      // "C:" or empty
  std::string directory;  // up to and including the last separator
  std::string name;       // the last component up to its last dot
  std::string extension;  // the last dot and what follows it
};

// The same components as views into the path they were split from.
struct path_views {
  std::string_view drive;
  std::string_view directory;
  std::string_view name;
  std::string_view extension;
};

// The components of `path`; separators are "\" and "/", wildcards are ordinary characters.
path_parts split_path(std::string_view path, const path_limits& limits);
path_views split_path_views(std::string_view path, const path_limits& limits);
// Drive, directory (with a "\" added unless it ends in a separator), name and extension.
std::string join_path(std::string_view drive, std::string_view directory, std::string_view name,
                      std::string_view extension);

// "\" and "/" both separate the components of a DOS-style path.
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// The separator that closes the directories of headings under `prefix`: "/" when the prefix
// holds one (a host path), else "\" as DOS writes it.
inline char heading_separator(std::string_view prefix) {
  return prefix.find('/') != std::string_view::npos ? '/' : '\\';
}

// A name split at its last dot: what stands before it, and the dot with what follows it
// (empty when there is no dot).
struct dotted_name {
  std::string_view base;
  std::string_view extension;
};
inline dotted_name split_at_last_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// Turns every "\" of `path` into "/", the host's separator.
inline void backslashes_to_slashes(std::string& path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
}
