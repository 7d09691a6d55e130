// Directories of a walk by descriptor, their listings and the files in them, on a POSIX host.
#include "platform/host_directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "dos/dos_wildcard.h"
#include "platform/any_case_posix.h"
#include "platform/file_posix.h"

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int FILE_FLAGS = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// Descriptors the main thread keeps for itself when the threads share its table: its
// directories, an archive and the files in it, an archiver's pipes.
constexpr long MAIN_THREAD_DESCRIPTORS = 32;
// A head not in the page cache is asked for to the end of this unit: more would make the disk
// read what is never read (the reads past the head are made apart), and on a cold disk cost a
// third more time.
constexpr std::uint64_t PREFETCH_UNIT = 4096;

int open_retrying(int at, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(at, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What the target of the link `name` is; dangling links and special files are skipped.
entry_kind linked_kind(int directory, const char* name) {
  struct stat target;
  if (::fstatat(directory, name, &target, 0) != 0) return ENTRY_SKIPPED;
  if (S_ISREG(target.st_mode)) return ENTRY_FILE;
  if (S_ISDIR(target.st_mode)) return ENTRY_LINKED_DIRECTORY;
  return ENTRY_SKIPPED;
}

// The entry's kind from the listing itself; only links and entries of unknown type are stat'ed.
entry_kind entry_kind_of(int directory, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG: return ENTRY_FILE;
    case DT_DIR: return ENTRY_DIRECTORY;
    case DT_LNK: return linked_kind(directory, name);
    case DT_UNKNOWN: break;
    default: return ENTRY_SKIPPED;
  }
  struct stat status;
  if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return ENTRY_SKIPPED;
  if (S_ISLNK(status.st_mode)) return linked_kind(directory, name);
  if (S_ISREG(status.st_mode)) return ENTRY_FILE;
  if (S_ISDIR(status.st_mode)) return ENTRY_DIRECTORY;
  return ENTRY_SKIPPED;
}

bool has_identity(int fd, const file_identity& identity) {
  struct stat status;
  return !identity.known || (::fstat(fd, &status) == 0 && status.st_dev == identity.device &&
                             status.st_ino == identity.inode);
}

// This cache's entry of `directory`, or nullptr.
directory_cache::kept* cached(directory_cache& cache, const host_directory* directory) {
  for (directory_cache::kept& k : cache.open) {
    if (k.directory.get() == directory) {
      k.used = ++cache.clock;
      return &k;
    }
  }
  return nullptr;
}

// Keeps `fd` for `directory`, closing the one used least recently when the cache is full.
void keep(directory_cache& cache, const std::shared_ptr<const host_directory>& directory, int fd) {
  if (cache.open.size() >= std::max<std::size_t>(cache.most, 1)) {
    auto oldest = std::min_element(cache.open.begin(), cache.open.end(),
                                   [](const auto& a, const auto& b) { return a.used < b.used; });
    ::close(oldest->fd);
    cache.open.erase(oldest);
  }
  cache.open.push_back({directory, fd, ++cache.clock});
}

// Opens `directory` from `parent_fd` (-1 for a target's directory, opened by its path); -1
// and `why` on failure.
int open_one(int parent_fd, const host_directory& directory, failure* why) {
  const bool top = directory.parent == nullptr;
  const int fd = top ? open_retrying(AT_FDCWD, directory.name.empty() ? "." : directory.name.c_str(),
                                     DIRECTORY_FLAGS)
                     : open_retrying(parent_fd, directory.name.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
  if (fd < 0) {
    // A link or a file that took the directory's place since the listing is passed over, as
    // the listing would have passed it over.
    const int error = errno;
    if (why != nullptr && error != ELOOP && error != ENOTDIR) *why = failure_of(error);
    return -1;
  }
  if (!has_identity(fd, directory.identity)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

host_directory::~host_directory() {
  std::shared_ptr<const host_directory> up = std::move(parent);
  // Only the last holder of a directory takes its parent from it: no other thread can reach it.
  while (up != nullptr && up.use_count() == 1) {
    std::shared_ptr<const host_directory> next =
        std::move(const_cast<host_directory&>(*up).parent);
    up = std::move(next);
  }
}

directory_cache::~directory_cache() { forget_directories(*this); }

void forget_directories(directory_cache& cache) {
  for (const directory_cache::kept& k : cache.open) ::close(k.fd);
  cache.open.clear();
}

void host_directory_path_into(const host_directory& directory, std::string& path) {
  // Its length first, then each name from the end back: one pass up the chain each, however
  // deep, and no allocation when `path` holds enough already.
  std::size_t length = 0;
  for (const host_directory* d = &directory; d != nullptr; d = d->parent.get()) {
    length += d->name.size() + (d->parent != nullptr ? 1 : 0);
  }
  path.resize(length);
  std::size_t end = length;
  for (const host_directory* d = &directory; d != nullptr; d = d->parent.get()) {
    if (d->parent != nullptr) path[--end] = '/';
    end -= d->name.size();
    d->name.copy(path.data() + end, d->name.size());
  }
}

std::string host_directory_path(const host_directory& directory) {
  std::string path;
  host_directory_path_into(directory, path);
  return path;
}

std::string host_path_of(const host_directory& directory, std::string_view name) {
  std::string path = host_directory_path(directory);
  if (!name.empty()) return path.append(name);
  if (path.empty()) return ".";
  if (path.size() > 1) path.pop_back();
  return path;
}

namespace {

// Whether the host opens a path in one call without following any link on it (openat2).
std::atomic<bool> one_call_refused{false};

// Opens `path`, names below the directory open as `from` joined by "/", in one call that
// follows no link on the way and cannot leave `from`; -1 with errno set otherwise, ENOSYS
// where the host has no such call.
int open_beneath(int from, const std::string& path) {
  if (one_call_refused.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = DIRECTORY_FLAGS;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, from, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == ENOSYS || errno == E2BIG || errno == EPERM)) {
    one_call_refused.store(true, std::memory_order_relaxed);
    errno = ENOSYS;
  }
  return static_cast<int>(fd);
}

// Opens the directories of `down` (from the one below the open `fd` to the one wanted) one
// name after another, each checked against its identity, and keeps each.
int open_down(directory_cache& cache, int fd,
              const std::vector<std::shared_ptr<const host_directory>>& down, failure* why) {
  for (auto d = down.rbegin(); d != down.rend(); ++d) {
    fd = open_one(fd, **d, why);
    if (fd < 0) return -1;
    keep(cache, *d, fd);
  }
  return fd;
}

// The names of `down` below its last one's parent, joined by "/"; empty when the path would
// be too long for one call.
std::string path_down(const std::vector<std::shared_ptr<const host_directory>>& down) {
  std::string path;
  for (auto d = down.rbegin(); d != down.rend(); ++d) {
    if (!path.empty()) path += '/';
    path += (*d)->name;
    if (path.size() > PATH_MAX / 2) return {};
  }
  return path;
}

}  // namespace

int directory_fd(directory_cache& cache, const std::shared_ptr<const host_directory>& directory,
                 failure* why) {
  if (directory_cache::kept* k = cached(cache, directory.get())) return k->fd;
  // The ancestors up to the nearest one open; no recursion, so that no depth can exhaust the
  // stack.
  std::vector<std::shared_ptr<const host_directory>> down;
  int fd = -1;
  for (std::shared_ptr<const host_directory> d = directory; d != nullptr; d = d->parent) {
    if (directory_cache::kept* k = cached(cache, d.get())) {
      fd = k->fd;
      break;
    }
    down.push_back(d);
  }
  if (fd < 0) {
    // The target's directory, by its path.
    fd = open_one(-1, *down.back(), why);
    if (fd < 0) return -1;
    keep(cache, down.back(), fd);
    down.pop_back();
    if (down.empty()) return fd;
  }
  // Below an open directory, the rest of the way in one call where the host allows it; only
  // the directory wanted is kept and checked: one that is not the one listed fails there.
  if (const std::string path = path_down(down); !path.empty()) {
    const int opened = open_beneath(fd, path);
    if (opened >= 0) {
      if (!has_identity(opened, directory->identity)) {
        ::close(opened);
        return -1;
      }
      keep(cache, directory, opened);
      return opened;
    }
    if (errno != ENOSYS) {
      // A link or a file that took a directory's place is passed over, as the listing would
      // have passed it over.
      const int error = errno;
      if (why != nullptr && error != ELOOP && error != ENOTDIR && error != EXDEV) {
        *why = failure_of(error);
      }
      return -1;
    }
  }
  return open_down(cache, fd, down, why);
}

int open_target_directory(const std::string& prefix, std::string& host, failure* why) {
  std::optional<std::string> path = host_path(prefix);
  if (!path || has_wildcard(*path)) {
    // A drive or a wildcard names no directory on this host.
    if (why != nullptr) *why = failure_of(ENOENT);
    return -1;
  }
  int fd = open_retrying(AT_FDCWD, path->empty() ? "." : path->c_str(), DIRECTORY_FLAGS);
  int error = errno;
  if (fd < 0 && (error == ENOENT || error == ENOTDIR)) {
    // The directory may have been typed in another letter case than it is stored in.
    std::string resolved;
    if (resolve_any_case(*path, true, resolved)) {
      fd = open_retrying(AT_FDCWD, resolved.empty() ? "." : resolved.c_str(), DIRECTORY_FLAGS);
      error = errno;
      if (fd >= 0) path = resolved;
    }
  }
  if (fd < 0) {
    if (why != nullptr) *why = failure_of(error);
    return -1;
  }
  host = *path;
  return fd;
}

bool list_directory(int fd, directory_listing& out, file_identity& identity, failure* why) {
  out.clear();
  struct stat status;
  identity = {};
  if (::fstat(fd, &status) == 0) identity = {true, status.st_dev, status.st_ino};
  // The listing consumes a descriptor of its own; `fd` stays open for what follows.
  const int listing_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    if (why != nullptr) *why = failure_of(error);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    out.add(entry->d_name, entry_kind_of(fd, entry->d_name, entry->d_type));
  }
  ::closedir(listing);
  out.sort_by_name();
  return true;
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

std::optional<opened_file> open_for_examining(int directory_fd, const char* name,
                                              std::uint8_t* buffer, std::size_t head,
                                              failure& why) {
  const int fd = open_retrying(directory_fd, name, FILE_FLAGS);
  if (fd < 0) {
    why = failure_of(errno);
    return std::nullopt;
  }
  struct stat status;
  // The entry may have been replaced since the directory was read: regular files only.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    ::close(fd);
    why = failure_of(0);
    return std::nullopt;
  }
  opened_file opened{{fd, static_cast<std::uint64_t>(status.st_size)}};
  iovec part{buffer, head};
  const ssize_t cached_bytes = head == 0 ? 0 : ::preadv2(fd, &part, 1, -1, RWF_NOWAIT);
  opened.head_read = cached_bytes > 0 ? static_cast<std::size_t>(cached_bytes) : 0;
  opened.head_complete = opened.head_read >= head || opened.head_read >= opened.file.size;
  if (!opened.head_complete) {
    const std::uint64_t wanted = (head + PREFETCH_UNIT - 1) / PREFETCH_UNIT * PREFETCH_UNIT;
    ::posix_fadvise(fd, 0, static_cast<off_t>(std::min(opened.file.size, wanted)),
                    POSIX_FADV_WILLNEED);
  }
  return opened;
}

long finish_head(opened_file& file, std::uint8_t* buffer, std::size_t head, failure& why) {
  if (file.head_complete) return static_cast<long>(std::min(file.head_read, head));
  // As one read from the start would have read it: on from where the cached part ended.
  const std::size_t had = file.head_read;
  errno = 0;
  const long rest = read_fully(file.file.handle, nullptr, buffer + had, head - had);
  if (rest < 0 && had == 0) {
    why = failure_of(errno != 0 ? errno : EIO);
    return -1;
  }
  file.head_read = had + static_cast<std::size_t>(std::max(rest, 0L));
  file.head_complete = true;
  return static_cast<long>(file.head_read);
}

namespace {

// True when a thread may take a descriptor table of its own; found out once, in the main
// thread, whose table is then a copy of itself: nothing changes for it. ThreadSanitizer takes a
// descriptor number for one object in every thread, which tables of their own break.
bool threads_get_own_tables() {
#if defined(__SANITIZE_THREAD__)
  return false;
#else
  static const bool allowed = ::unshare(CLONE_FILES) == 0;
  return allowed;
#endif
}

}  // namespace

long descriptors_per_thread(unsigned threads) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const long most = limit.rlim_cur == RLIM_INFINITY
                        ? 1L << 20
                        : static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1L << 20));
  if (threads_get_own_tables()) return most - 3;
  const int probe = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  const int lowest_free = probe >= 0 ? probe : ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lowest_free < 0) return 0;
  ::close(lowest_free);
  const long spare = most - lowest_free - MAIN_THREAD_DESCRIPTORS;
  return spare > 0 ? spare / std::max(threads, 1u) : 0;
}

void prepare_examining_thread() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // Where tables of their own are refused the threads share the main thread's: slower, the
  // same results.
  if (threads_get_own_tables() && ::unshare(CLONE_FILES) == 0) ::close_range(3, ~0u, 0);
}

void reserve_descriptors(int count) {
  const int from = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (from < 0) return;
  const int fd = ::fcntl(from, F_DUPFD_CLOEXEC, std::max(count, 3));
  if (fd >= 0) ::close(fd);
  ::close(from);
}

unsigned default_examining_threads() {
  cpu_set_t set;
  unsigned count = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    count = static_cast<unsigned>(CPU_COUNT(&set));
  } else {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<unsigned>(online) : 1;
  }
  return std::clamp(count, 1u, EXAMINING_THREADS_MAX);
}
