// Scratch directories and the files, links and special entries tests put in them. Test-only.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// A scratch directory, removed with everything in it when the object goes away
// (unreadable subdirectories included).
struct scratch_dir {
  std::string path;
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  // `path` + "/" + `relative`.
  std::string operator/(std::string_view relative) const;
};

// Makes `path` the working directory until the object goes away.
struct working_directory {
  std::string saved;
  explicit working_directory(const std::string& path);
  ~working_directory();
  working_directory(const working_directory&) = delete;
  working_directory& operator=(const working_directory&) = delete;
};

// Writes `bytes` to `path` with `mode`, making its parent directories.
void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644);
std::string read_file(const std::string& path);
// Makes `path` and every missing directory above it.
void make_dirs(const std::string& path);
// Makes the one directory `path`; throws when it cannot.
void make_dir(const std::string& path);
void make_fifo(const std::string& path);
// A bound Unix socket's file at `path` (the socket itself is closed again).
void make_socket(const std::string& path);
void make_link(const std::string& target, const std::string& path);

// A description of a tree (relative path, type, mode, size, modification time) to check
// that it is unchanged.
std::string snapshot_tree(const std::string& root);
