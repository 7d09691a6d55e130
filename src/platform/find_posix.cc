// Find first / find next on a POSIX host: each search reads its directory once, sorted.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/directory_posix.h"
#include "platform/dos_services.h"
#include "platform/dos_wildcard.h"
#include "platform/entry_kind_posix.h"
#include "platform/file_posix.h"
#include "platform/listed_directory_posix.h"

// The matching entries of one directory, in the listing's order (by name), and the next one
// to hand out.
struct find_search {
  struct entry {
    std::uint32_t offset = 0;  // into `names`
    std::uint32_t length = 0;
    std::uint8_t attribute = 0;
  };
  std::string names;  // the names of all entries, one after another
  std::vector<entry> entries;
  std::size_t next = 0;
};

void find_search_deleter::operator()(find_search* search) const { delete search; }

// A dot file or dot directory, which counts as hidden; "." and ".." do not.
bool is_dot_name(std::string_view name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}

// What the target of the link `name` is; dangling links and special files are skipped.
static entry_kind linked_kind(int directory, const char* name) {
  struct stat target;
  if (::fstatat(directory, name, &target, 0) != 0) return KIND_SKIPPED;
  if (S_ISREG(target.st_mode)) return KIND_FILE;
  if (S_ISDIR(target.st_mode)) return KIND_LINKED_DIRECTORY;
  return KIND_SKIPPED;
}

// The entry's kind from the listing itself; only links and entries of unknown type are stat'ed.
entry_kind kind_of(int directory, const char* name, unsigned char type) {
#ifdef DT_UNKNOWN
  switch (type) {
    case DT_REG:
      return KIND_FILE;
    case DT_DIR:
      return KIND_DIRECTORY;
    case DT_LNK:
      return linked_kind(directory, name);
    case DT_UNKNOWN:
      break;
    default:
      return KIND_SKIPPED;
  }
#endif
  struct stat status;
  if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return KIND_SKIPPED;
  if (S_ISLNK(status.st_mode)) return linked_kind(directory, name);
  if (S_ISREG(status.st_mode)) return KIND_FILE;
  if (S_ISDIR(status.st_mode)) return KIND_DIRECTORY;
  return KIND_SKIPPED;
}

namespace {

// Adds `entry` to `search` when its kind and attributes pass `mask`. Only the search for a
// literal name (the directory test of a named target) follows a link to a directory.
void add_match(const listed_directory& listing, const listed_directory::entry& entry,
               bool literal, std::uint8_t mask, find_search& search) {
  const std::string_view name = listing.name(entry);
  std::uint8_t attribute = 0;
  switch (kind_of(listing.fd, listing.c_name(entry), entry.type)) {
    case KIND_FILE:
      attribute = ATTR_ARCHIVE;
      break;
    case KIND_DIRECTORY:
      attribute = ATTR_DIRECTORY;
      break;
    case KIND_LINKED_DIRECTORY:
      if (!literal) return;
      attribute = ATTR_DIRECTORY;
      break;
    case KIND_SKIPPED:
      return;
  }
  if (is_dot_name(name)) attribute |= ATTR_HIDDEN;
  if ((attribute & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~mask) != 0) return;
  search.entries.push_back({static_cast<std::uint32_t>(search.names.size()),
                            static_cast<std::uint32_t>(name.size()), attribute});
  search.names.append(name);
}

// The entries of `listing` that match `pattern` and `mask`, in the listing's order, into
// `search`.
void add_matches(const listed_directory& listing, std::string_view pattern, std::uint8_t mask,
                 find_search& search) {
  if (!has_wildcard(pattern)) {
    // A literal name matches only that name in any letter case: a lookup, not a walk.
    for (std::uint32_t i : entries_named(pattern)) {
      add_match(listing, listing.entries[i], true, mask, search);
    }
    return;
  }
  for (const listed_directory::entry& entry : listing.entries) {
    if (dos_name_matches(pattern, listing.name(entry))) {
      add_match(listing, entry, false, mask, search);
    }
  }
}

// The entries of the directory of `path` that match its last component and `mask`, in the
// listing's order, into `search`; false when the path is invalid.
bool list_matches(const std::string& path, std::uint8_t mask, find_search& search) {
  std::optional<std::string> host = host_path(path);
  if (!host) return false;
  std::size_t slash = host->rfind('/');
  bool here = slash == std::string::npos;
  std::string directory = here ? "." : host->substr(0, slash + 1);
  std::string_view pattern = std::string_view(*host).substr(here ? 0 : slash + 1);
  if (pattern.empty() || has_wildcard(directory)) return false;

  const listed_directory* listing = read_directory(directory);
  if (listing == nullptr) return false;
  add_matches(*listing, pattern, mask, search);
  return true;
}

// The search of `record`, emptied for a new one; its storage is kept from the last.
find_search& new_search(find_record& record) {
  record.attribute = 0;
  record.name.clear();
  if (record.search) {
    record.search->names.clear();
    record.search->entries.clear();
    record.search->next = 0;
  } else {
    record.search.reset(new find_search);
  }
  return *record.search;
}

// The first match of the search just made; false when there is none or `listed` is false.
bool first_match(find_record& record, bool listed) {
  if (!listed) {
    record.search.reset();
    return false;
  }
  return find_next(record);
}

}  // namespace

bool find_first(const std::string& path, std::uint8_t mask, find_record& record) {
  return first_match(record, list_matches(path, mask, new_search(record)));
}

bool find_first_in(const dos_directory& directory, const std::string& pattern, std::uint8_t mask,
                   find_record& record, failure* why) {
  find_search& search = new_search(record);
  const listed_directory* listing = nullptr;
  const int fd = directory_descriptor(directory);
  if (fd >= 0 && !pattern.empty() && pattern.find('/') == std::string::npos) {
    listing = read_open_directory(fd);
    if (listing == nullptr && why != nullptr) *why = failure_of(errno);
  }
  if (listing != nullptr) add_matches(*listing, pattern, mask, search);
  return first_match(record, listing != nullptr);
}

bool find_next(find_record& record) {
  find_search* search = record.search.get();
  if (search == nullptr || search->next >= search->entries.size()) {
    record.search.reset();
    return false;
  }
  const find_search::entry& entry = search->entries[search->next++];
  record.attribute = entry.attribute;
  record.name.assign(search->names, entry.offset, entry.length);
  return true;
}
