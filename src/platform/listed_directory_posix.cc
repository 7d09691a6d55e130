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

unsigned char fold_case(char c) { return static_cast<unsigned char>(lower_ascii(c)); }

// The order of names in any letter case: byte order after folding A to Z to a to z.
int compare_any_case(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (fold_case(a[i]) != fold_case(b[i])) return fold_case(a[i]) < fold_case(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void forget_last() {
  if (last.fd >= 0 && last.owns_fd) ::close(last.fd);
  last.fd = -1;
  last.owns_fd = false;
  last.path.clear();
  last.names.clear();
  last.entries.clear();
  last.by_name_any_case.clear();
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
  if (last.fd < 0 && fd >= 0 && last_identity.known && same_unchanged(last_identity, identity_of(fd))) {
    last.fd = fd;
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

void forget_kept_directories() {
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
      if (compare_any_case(last.name(last.entries[i]), name) == 0) walked_matches.push_back(i);
    }
    return walked_matches;
  }
  std::vector<std::uint32_t>& index = last.by_name_any_case;
  if (index.size() != last.entries.size()) {
    index.resize(last.entries.size());
    for (std::uint32_t i = 0; i < index.size(); ++i) index[i] = i;
    std::sort(index.begin(), index.end(), [](std::uint32_t a, std::uint32_t b) {
      const int order = compare_any_case(last.name(last.entries[a]), last.name(last.entries[b]));
      return order != 0 ? order < 0 : a < b;
    });
  }
  const auto first = std::lower_bound(index.begin(), index.end(), name,
                                      [](std::uint32_t i, std::string_view wanted) {
                                        return compare_any_case(last.name(last.entries[i]), wanted) < 0;
                                      });
  auto end = first;
  while (end != index.end() && compare_any_case(last.name(last.entries[*end]), name) == 0) ++end;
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
