// The directory the last search read, kept open with its entries. POSIX only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A directory as read: every entry's name and its type from the listing (d_type), sorted by
// name, as the searches hand them out.
struct listed_directory {
  struct entry {
    std::uint32_t offset = 0;  // into `names`
    std::uint32_t length = 0;
    unsigned char type = 0;    // DT_* of the listing
  };
  std::string path;  // the host directory as searched: "." or a path ending in "/"
  int fd = -1;       // open while this is the last directory read
  bool owns_fd = false;  // opened by path here, not handed in by read_open_directory
  std::string names;  // each name followed by a zero byte, so that it passes as a C string
  std::vector<entry> entries;
  // Indices into `entries`, sorted by name in any letter case, then by index; made by the
  // first lookup of a name by it (the second literal search), empty until then.
  std::vector<std::uint32_t> by_name_any_case;
  std::string folded_names;  // `names` with A to Z folded to a to z, made with that index
  std::size_t search_hint = 0;  // where the last name looked up in that index was
  std::uint32_t literal_searches = 0;

  std::string_view name(const entry& e) const { return {names.data() + e.offset, e.length}; }
  // Adds an entry as the listing gives it.
  void add(std::string_view name, unsigned char type);
  // Sorted once when read: the file search and the directory search of a walk both take this
  // order.
  void sort_by_name();
  const char* c_name(const entry& e) const { return names.c_str() + e.offset; }
  std::string_view folded_name(const entry& e) const {
    return {folded_names.data() + e.offset, e.length};
  }
  // Makes `by_name_any_case` and `folded_names` from the entries.
  void index_any_case();
  // The indices into `entries` whose names equal `wanted` but for the case of ASCII letters,
  // in listing order; by `by_name_any_case`, made first when it is not.
  std::span<const std::uint32_t> named_any_case(std::string_view wanted);
};

// The entries of `directory`, read now unless it is the directory read last: a walk lists
// each directory right after its files were searched, and needs no second read. Null when
// the directory cannot be read. The result stays valid until the next call.
const listed_directory* read_directory(const std::string& directory);
// The entries of the open directory `fd`, read now unless it is the directory read last;
// `fd` stays the caller's, who calls forget_listing_of before closing it. Null (errno set) when
// it cannot be read.
const listed_directory* read_open_directory(int fd);
// Forgets the directory read last when it was read through `fd`, which is about to be closed.
void forget_listing_of(int fd);
// True when the directory read last was read through the open descriptor `fd`.
bool is_listed(int fd);
// True when, besides, `now` (what a stat of it says now) shows it unchanged since just before
// it was read: the same device, inode, modification and change times.
bool listing_unchanged(int fd, const struct stat& now);
// Indices into the entries of the directory read last whose names equal `name` but for the
// case of ASCII letters, in listing order; valid until the next call. The first search for a
// literal name walks the listing; a second makes an index, so that every further name (a
// shell's expansion of many names) is a lookup.
std::span<const std::uint32_t> entries_named(std::string_view name);
// The open descriptor of `directory` when it is the directory read last, else -1, so that
// its files open relative to it.
int listed_directory_fd(std::string_view directory);
// Closing and forgetting the directory read last: forget_kept_directories, a test hook.
