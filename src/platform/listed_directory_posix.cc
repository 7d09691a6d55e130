// Reading a directory once for its files and its subdirectories, and opening files relative to it.
#include "platform/listed_directory_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "dos/dos_text.h"
#include "platform/any_case_posix.h"
#include "platform/directory_posix.h"
#include "platform/dos_services.h"
#include "platform/read_ahead_posix.h"

namespace {

listed_directory last;
std::vector<std::uint32_t> walked_matches;  // entries_named's result when it walks the listing

// What fstat said of the directory read last, just before it was read. Its listing is kept
// after the descriptor is closed, and serves a new descriptor of the same directory while
// nothing in it has changed since (its modification and change times are the same): the
// targets of one run, many names in one directory, then list it once.
struct directory_identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
};
directory_identity last_identity;

directory_identity identity_of(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return {};
  return {true, status.st_dev, status.st_ino, status.st_mtim, status.st_ctim};
}

bool same_unchanged(const directory_identity& a, const directory_identity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
         a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

void forget_last() {
  if (last.fd >= 0 && last.owns_fd) ::close(last.fd);
  last.fd = -1;
  last.owns_fd = false;
  last.path.clear();
  last.names.clear();
  last.entries.clear();
  last.by_name_any_case.clear();
  last.folded_names.clear();
  last.literal_searches = 0;
  last_identity = {};
}

// Reads the entries of the open directory `fd` into `last`, which has been forgotten; false
// (errno set) when it cannot be read.
bool list_entries(int fd) {
  last_identity = identity_of(fd);
  if (read_ahead_listing(fd, last)) {
    last.fd = fd;
    return true;
  }
  // The listing consumes a descriptor of its own; `fd` stays open for what follows.
  int listing_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    // Nothing was read: no later search may take the empty entries for its listing.
    last_identity = {};
    errno = error;
    return false;
  }
  while (const dirent* entry = ::readdir(listing)) last.add(entry->d_name, entry->d_type);
  ::closedir(listing);
  last.sort_by_name();
  last.fd = fd;
  return true;
}

}  // namespace

const listed_directory* read_directory(const std::string& directory) {
  if (last.fd >= 0 && last.owns_fd && last.path == directory) return &last;
  forget_last();
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    fd = open_any_case(directory, true, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  if (!list_entries(fd)) {
    ::close(fd);
    return nullptr;
  }
  last.path = directory;
  last.owns_fd = true;
  return &last;
}

const listed_directory* read_open_directory(int fd) {
  if (last.fd == fd && fd >= 0 && !last.owns_fd) return &last;
  // The same directory unchanged, read through a descriptor since closed or by its path (the
  // directory test of the targets reads it so): its entries serve `fd` too.
  if ((last.fd < 0 || last.owns_fd) && fd >= 0 && last_identity.known &&
      same_unchanged(last_identity, identity_of(fd))) {
    if (last.owns_fd) ::close(last.fd);
    last.fd = fd;
    last.owns_fd = false;
    last.path.clear();
    return &last;
  }
  forget_last();
  return list_entries(fd) ? &last : nullptr;
}

void forget_listing_of(int fd) {
  read_ahead_forget(fd);
  // The entries stay, for another descriptor of the same directory unchanged.
  if (last.fd == fd && fd >= 0 && !last.owns_fd) last.fd = -1;
}

bool is_listed(int fd) { return fd >= 0 && last.fd == fd && !last.owns_fd; }

bool listing_unchanged(int fd, const struct stat& now) {
  return is_listed(fd) && same_unchanged(last_identity, {true, now.st_dev, now.st_ino, now.st_mtim, now.st_ctim});
}

void forget_kept_directories() {
  forget_kept_root();
  forget_last();
  forget_any_case_resolutions();
}

int listed_directory_fd(std::string_view directory) {
  return last.fd >= 0 && last.owns_fd && last.path == directory ? last.fd : -1;
}

std::span<const std::uint32_t> entries_named(std::string_view name) {
  if (++last.literal_searches < 2) {
    walked_matches.clear();
    for (std::uint32_t i = 0; i < last.entries.size(); ++i) {
      if (equal_ignoring_case(last.name(last.entries[i]), name)) walked_matches.push_back(i);
    }
    return walked_matches;
  }
  return last.named_any_case(name);
}

void listed_directory::index_any_case() {
  folded_names = names;
  for (char& c : folded_names) c = lower_ascii(c);
  std::vector<std::uint32_t>& index = by_name_any_case;
  index.resize(entries.size());
  for (std::uint32_t i = 0; i < index.size(); ++i) index[i] = i;
  std::sort(index.begin(), index.end(), [this](std::uint32_t a, std::uint32_t b) {
    const int order = folded_name(entries[a]).compare(folded_name(entries[b]));
    return order != 0 ? order < 0 : a < b;
  });
}

std::span<const std::uint32_t> listed_directory::named_any_case(std::string_view wanted) {
  if (by_name_any_case.size() != entries.size()) index_any_case();
  char folded_buffer[256];
  std::string folded_long;
  std::string_view folded;
  if (wanted.size() <= sizeof folded_buffer) {
    for (std::size_t i = 0; i < wanted.size(); ++i) folded_buffer[i] = lower_ascii(wanted[i]);
    folded = {folded_buffer, wanted.size()};
  } else {
    folded_long.assign(wanted);
    for (char& c : folded_long) c = lower_ascii(c);
    folded = folded_long;
  }
  const std::vector<std::uint32_t>& index = by_name_any_case;
  auto before = [this, folded](std::uint32_t i) { return folded_name(entries[i]) < folded; };
  // Many names come in order (a shell sorts its expansion): the search starts where the last
  // one ended and gallops on from there, a few compares in entries already in the cache.
  // Everything before `low` comes before the name, nothing from `high` on.
  std::size_t low = 0, high = std::min(search_hint, index.size());
  if (high < index.size() && before(index[high])) {
    low = high + 1;
    high = low;
    for (std::size_t step = 1; high < index.size() && before(index[high]); step *= 2) {
      low = high + 1;
      high = std::min(low + step, index.size());
    }
  }
  const auto first = std::partition_point(index.begin() + static_cast<std::ptrdiff_t>(low),
                                          index.begin() + static_cast<std::ptrdiff_t>(high), before);
  search_hint = static_cast<std::size_t>(first - index.begin());
  auto end = first;
  while (end != index.end() && folded_name(entries[*end]) == folded) ++end;
  return {first, end};
}

void listed_directory::add(std::string_view name, unsigned char type) {
  entries.push_back({static_cast<std::uint32_t>(names.size()),
                     static_cast<std::uint32_t>(name.size()), type});
  names.append(name).push_back('\0');
}

void listed_directory::sort_by_name() {
  std::sort(entries.begin(), entries.end(), [this](const entry& a, const entry& b) {
    return name(a) < name(b);
  });
}
