// A directory as listed, and the DOS find rules over it: which entries a search hands out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// DOS attribute bits of a directory entry.
inline constexpr std::uint8_t ATTR_HIDDEN = 0x02;
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_ARCHIVE = 0x20;

// Search masks: an entry is handed out when each of its hidden and directory bits is also set
// in the mask. The host has no system files, so 0x04 of the DOS masks never matters.
inline constexpr std::uint8_t FILE_SEARCH_MASK = 0x27;
inline constexpr std::uint8_t DIRECTORY_SEARCH_MASK = 0x10;

// What an entry is to a search; the lister settles it from the entry's type, and follows a
// link only to tell what it points at.
enum entry_kind : std::uint8_t {
  ENTRY_SKIPPED,            // special files and dangling links
  ENTRY_FILE,               // a regular file, or a link to one
  ENTRY_DIRECTORY,
  ENTRY_LINKED_DIRECTORY,   // a link to a directory: a walk never enters it
};

// The entries of one directory ("." and ".." too), sorted by name.
struct directory_listing {
  struct entry {
    std::uint32_t offset = 0;  // into `names`
    std::uint32_t length = 0;
    entry_kind kind = ENTRY_SKIPPED;
  };
  std::string names;  // each name followed by a zero byte, so that it passes as a C string
  std::vector<entry> entries;
  // Indices into `entries` by name in any letter case, then by index, and the names folded to
  // lower case; made by the second literal search, for the many names a shell hands over.
  std::vector<std::uint32_t> by_name_any_case;
  std::string folded_names;
  std::size_t search_hint = 0;  // where the last name looked up in that index was
  std::uint32_t literal_searches = 0;

  std::string_view name(const entry& e) const { return {names.data() + e.offset, e.length}; }
  void add(std::string_view name, entry_kind kind);
  void sort_by_name();
  void clear();
};

// A dot file or dot directory, which counts as hidden; "." and ".." do not.
bool is_dot_name(std::string_view name);
// Fills `out` with the indices of the entries a DOS search for `pattern` (a name with or
// without wildcards) with `mask` hands out, in the listing's order: a literal name is every
// entry of that name in any letter case, and only a literal search follows a link to a
// directory. Entries have ATTR_ARCHIVE when files, ATTR_DIRECTORY when directories, and
// ATTR_HIDDEN when dot names.
void find_matches(directory_listing& listing, std::string_view pattern, std::uint8_t mask,
                  std::vector<std::uint32_t>& out);
// The DOS attribute of entry `index` of `listing` as find_matches judged it.
std::uint8_t entry_attribute(const directory_listing& listing, std::uint32_t index);
// The subdirectories a walk enters, in the listing's order: directories that are neither
// hidden nor "." or "..", and no links.
void walk_subdirectories(const directory_listing& listing, std::vector<std::uint32_t>& out);
