// Find first / find next on a POSIX host, for the tests of the command line's arguments: each
// search lists its directory, and the directory listed last serves the next search of it.
#include <sys/stat.h>

#include "dos/directory_listing.h"
#include "dos/dos_wildcard.h"
#include "platform/any_case_posix.h"
#include "platform/dos_services.h"
#include "platform/file_posix.h"
#include "platform/host_directory.h"

// The matching entries of one search, in the listing's order, and the next one to hand out.
struct find_search {
  std::vector<std::string> names;
  std::vector<std::uint8_t> attributes;
  std::size_t next = 0;
};

void find_search_deleter::operator()(find_search* search) const { delete search; }

namespace {

// The directory a search listed last; many targets of one directory list it once.
struct kept_listing {
  std::string directory;  // the host path it was searched by
  file_identity identity;
  directory_listing listing;
  // What each search works with, kept for the next one: many searches come in a row.
  std::string host;
  std::string searched_directory;
  std::vector<std::uint32_t> matches;
};
kept_listing kept;

// The listing of the host directory `directory`, read now unless it is the one kept: the
// searches test the command line's arguments, one after another before the scan, and a
// shell's expansion of many names lists their directory once.
directory_listing* listing_of(const std::string& directory) {
  if (kept.identity.known && kept.directory == directory) return &kept.listing;
  kept.identity = {};
  std::string found;
  const int fd = open_target_directory(directory, found);
  if (fd < 0) return nullptr;
  file_identity identity;
  const bool listed = list_directory(fd, kept.listing, identity);
  close_descriptor(fd);
  if (!listed) return nullptr;
  kept.directory = directory;
  kept.identity = identity;
  return &kept.listing;
}

// The entries of the directory of `path` that match its last component and `mask`, into
// `matches`; the listing they index, or nothing when the path is invalid or its directory
// cannot be read.
directory_listing* find_in_listing(const std::string& path, std::uint8_t mask,
                                   std::vector<std::uint32_t>& matches) {
  std::string& host = kept.host;
  if (!make_host_path(path, host)) return nullptr;
  const std::size_t slash = host.rfind('/');
  const bool here = slash == std::string::npos;
  std::string& directory = kept.searched_directory;
  directory.assign(here ? std::string_view(".") : std::string_view(host).substr(0, slash + 1));
  const std::string_view pattern = std::string_view(host).substr(here ? 0 : slash + 1);
  if (pattern.empty() || has_wildcard(directory)) return nullptr;
  directory_listing* listing = listing_of(directory);
  if (listing == nullptr) return nullptr;
  find_matches(*listing, pattern, mask, matches);
  return listing;
}

// The entries of the directory of `path` that match its last component and `mask`, into
// `search`; false when the path is invalid or its directory cannot be read.
bool list_matches(const std::string& path, std::uint8_t mask, find_search& search) {
  std::vector<std::uint32_t> matches;
  directory_listing* listing = find_in_listing(path, mask, matches);
  if (listing == nullptr) return false;
  for (std::uint32_t i : matches) {
    search.names.emplace_back(listing->name(listing->entries[i]));
    search.attributes.push_back(entry_attribute(*listing, i));
  }
  return true;
}

}  // namespace

bool find_first(const std::string& path, std::uint8_t mask, find_record& record) {
  record.attribute = 0;
  record.name.clear();
  record.search.reset(new find_search);
  if (!list_matches(path, mask, *record.search)) {
    record.search.reset();
    return false;
  }
  return find_next(record);
}

std::optional<std::uint8_t> first_match_attribute(const std::string& path, std::uint8_t mask) {
  std::vector<std::uint32_t>& matches = kept.matches;
  directory_listing* listing = find_in_listing(path, mask, matches);
  if (listing == nullptr || matches.empty()) return std::nullopt;
  return entry_attribute(*listing, matches.front());
}

bool find_next(find_record& record) {
  find_search* search = record.search.get();
  if (search == nullptr || search->next >= search->names.size()) {
    record.search.reset();
    return false;
  }
  record.attribute = search->attributes[search->next];
  record.name = std::move(search->names[search->next]);
  ++search->next;
  return true;
}

bool list_target_directory(int fd, directory_listing& out, file_identity& identity,
                           failure* why) {
  struct stat status;
  if (kept.identity.known && ::fstat(fd, &status) == 0 && status.st_dev == kept.identity.device &&
      status.st_ino == kept.identity.inode) {
    out = std::move(kept.listing);
    identity = kept.identity;
    kept = {};
    return true;
  }
  return list_directory(fd, out, identity, why);
}

void forget_kept_directories() {
  kept = {};
  forget_any_case_resolutions();
}
