// Directories held by descriptor: each subdirectory opened relative to its parent, never
// through a symbolic link, so a walk is bounded neither by the host's path length nor by a
// directory swapped for a link between the listing and the descent.
#include "platform/directory_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/any_case_posix.h"
#include "platform/dos_wildcard.h"
#include "platform/file_posix.h"
#include "platform/listed_directory_posix.h"
#include "platform/read_ahead_posix.h"

namespace {

// One directory of the open chain.
struct directory_node {
  std::string name;  // the host name; for the first of a chain its host path ("" or ending in "/")
  int fd = -1;       // -1 while closed to spare descriptors
  bool identity_known = false;  // device and inode were taken when the descriptor was closed
  dev_t device = 0;
  ino_t inode = 0;
};

// Descriptors kept open for the deepest directories of the chain; the ones above are closed
// and opened again on the way back up, so that any depth fits in a few descriptors.
constexpr std::size_t OPEN_DIRECTORY_LIMIT = 16;

// The open chain; a handle's id is its index, and only the last one is ever closed.
std::vector<directory_node> chain;

// The directory of the target scanned last, kept open when the scan closed it: the next
// target of the same path (many names in one directory) takes it again, with its listing,
// once a stat of the path says it names that directory unchanged since it was listed.
// Anything else closes it first.
struct kept_directory {
  int fd = -1;
  std::string host;  // the path it was opened by; one typed in another letter case differs
};
kept_directory kept_root;

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int open_retrying(int at, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(at, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_host_directory(const std::string& host) {
  return open_retrying(AT_FDCWD, host.empty() ? "." : host.c_str(), DIRECTORY_FLAGS);
}

int open_below(int parent_fd, const std::string& name) {
  return open_retrying(parent_fd, name.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
}

bool is_open_handle(const dos_directory& directory) {
  return directory.id >= 0 && static_cast<std::size_t>(directory.id) < chain.size();
}

// True when `fd` is the directory that `node` was when its descriptor was closed.
bool is_same_directory(int fd, const directory_node& node) {
  struct stat status;
  return node.identity_known && ::fstat(fd, &status) == 0 && status.st_dev == node.device &&
         status.st_ino == node.inode;
}

void close_node(directory_node& node) {
  forget_listing_of(node.fd);
  ::close(node.fd);
  node.fd = -1;
}

// Closes the descriptor of the directory OPEN_DIRECTORY_LIMIT levels above the newest one,
// noting what it is, so that opening it again can tell whether it is still the same.
void spare_descriptors() {
  if (chain.size() <= OPEN_DIRECTORY_LIMIT) return;
  directory_node& node = chain[chain.size() - 1 - OPEN_DIRECTORY_LIMIT];
  if (node.fd < 0) return;
  struct stat status;
  node.identity_known = ::fstat(node.fd, &status) == 0;
  node.device = status.st_dev;
  node.inode = status.st_ino;
  close_node(node);
}

// Opens the closed directory `id` again from the nearest open one above it (or from the
// target's path), name by name, checking that each is the directory it was; -1 otherwise.
int reopen(std::size_t id) {
  std::size_t first = id;
  while (first > 0 && chain[first - 1].fd < 0) --first;
  int fd = -1;
  for (std::size_t level = first; level <= id; ++level) {
    const int parent_fd = level == first ? (level > 0 ? chain[level - 1].fd : -1) : fd;
    const int next = level == 0 ? open_host_directory(chain[0].name)
                                : open_below(parent_fd, chain[level].name);
    if (level != first) ::close(fd);
    if (next < 0) return -1;
    if (!is_same_directory(next, chain[level])) {
      ::close(next);
      return -1;
    }
    fd = next;
  }
  chain[id].fd = fd;
  return fd;
}

void close_kept_root() {
  if (kept_root.fd < 0) return;
  forget_listing_of(kept_root.fd);
  ::close(kept_root.fd);
  kept_root.fd = -1;
}

// The kept directory when `host` names it still, unchanged; else -1, and it is closed.
int take_kept_root(const std::string& host) {
  if (kept_root.fd < 0) return -1;
  struct stat now;
  const int fd = kept_root.fd;
  // The current directory stays the one it was opened as: there, its descriptor says it all.
  if (kept_root.host == host &&
      (host.empty() ? ::fstat(fd, &now) : ::stat(host.c_str(), &now)) == 0 &&
      listing_unchanged(fd, now)) {
    kept_root.fd = -1;
    return fd;
  }
  close_kept_root();
  return -1;
}

}  // namespace

void forget_kept_root() { close_kept_root(); }

bool open_directory(const std::string& prefix, dos_directory& directory, failure* why) {
  directory.id = -1;
  std::optional<std::string> host = host_path(prefix);
  if (!host || has_wildcard(*host)) {
    // A drive or a wildcard names no directory on this host.
    if (why != nullptr) *why = failure_of(ENOENT);
    return false;
  }
  chain.push_back({});
  if (chain.size() == 1) {
    if (const int fd = take_kept_root(*host); fd >= 0) {
      chain.back() = {*host, fd};
      directory.id = 0;
      return true;
    }
  }
  int fd = open_host_directory(*host);
  int error = errno;
  if (fd < 0 && (error == ENOENT || error == ENOTDIR)) {
    // The directory may have been typed in another letter case than it is stored in.
    std::string resolved;
    if (resolve_any_case(*host, true, resolved)) {
      fd = open_host_directory(resolved);
      error = errno;
      if (fd >= 0) host = resolved;
    }
  }
  chain.back().name = *host;
  if (fd < 0) {
    if (why != nullptr) *why = failure_of(error);
    chain.pop_back();
    return false;
  }
  chain.back().fd = fd;
  directory.id = static_cast<int>(chain.size() - 1);
  spare_descriptors();
  return true;
}

bool open_subdirectory(const dos_directory& parent, const std::string& name,
                       dos_directory& directory, failure* why) {
  directory.id = -1;
  if (!is_open_handle(parent) || static_cast<std::size_t>(parent.id) + 1 != chain.size()) {
    return false;
  }
  const int parent_fd = directory_descriptor(parent);
  if (parent_fd < 0) return false;
  read_ahead_enter(parent.id, name);
  const int fd = open_below(parent_fd, name);
  if (fd < 0) {
    // A link or a file that took the directory's place since the listing is passed over, as
    // the listing would have passed it over.
    const int error = errno;
    if (why != nullptr && error != ELOOP && error != ENOTDIR) *why = failure_of(error);
    return false;
  }
  chain.push_back({name, fd});
  directory.id = static_cast<int>(chain.size() - 1);
  spare_descriptors();
  return true;
}

void close_directory(dos_directory& directory) {
  if (!is_open_handle(directory) || static_cast<std::size_t>(directory.id) + 1 != chain.size()) {
    directory.id = -1;
    return;
  }
  directory_node& node = chain.back();
  if (chain.size() >= 2 && chain[chain.size() - 2].fd < 0 && node.fd >= 0) {
    // The parent was closed to spare descriptors: its ".." opens it again in one step.
    directory_node& parent = chain[chain.size() - 2];
    const int up = open_retrying(node.fd, "..", DIRECTORY_FLAGS | O_NOFOLLOW);
    if (up >= 0 && is_same_directory(up, parent)) {
      parent.fd = up;
    } else if (up >= 0) {
      ::close(up);
    }
  }
  if (chain.size() == 1 && node.fd >= 0 && is_listed(node.fd)) {
    close_kept_root();
    kept_root = {node.fd, node.name};
    node.fd = -1;
  }
  if (node.fd >= 0) close_node(node);
  chain.pop_back();
  directory.id = -1;
}

int directory_descriptor(const dos_directory& directory) {
  if (!is_open_handle(directory)) return -1;
  const std::size_t id = static_cast<std::size_t>(directory.id);
  return chain[id].fd >= 0 ? chain[id].fd : reopen(id);
}

std::string host_path_in(const dos_directory& directory, std::string_view name) {
  if (!is_open_handle(directory)) return std::string(name);
  std::string path = chain[0].name;
  for (int level = 1; level <= directory.id; ++level) {
    path.append(chain[static_cast<std::size_t>(level)].name).push_back('/');
  }
  if (!name.empty()) return path.append(name);
  if (path.empty()) return ".";
  if (path.size() > 1) path.pop_back();
  return path;
}

std::string found_file_path(const dos_directory& directory, const std::string& name) {
  return host_path_in(directory, name);
}
