// Reading a directory once for its files and its subdirectories, and opening files relative to it.
#include "platform/listed_directory_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/any_case_posix.h"
#include "platform/read_ahead_posix.h"

namespace {

listed_directory last;

void forget_last() {
  if (last.fd >= 0) ::close(last.fd);
  last.fd = -1;
  last.path.clear();
  last.names.clear();
  last.entries.clear();
}

}  // namespace

bool list_open_directory(int fd, listed_directory& listing) {
  // Read straight into a buffer on the stack: no directory stream to allocate and no second
  // descriptor, and `fd` stays open for what follows.
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && listing.entries.empty()) return false;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::string_view name = entry->d_name;
      listing.entries.push_back({static_cast<std::uint32_t>(listing.names.size()),
                                 static_cast<std::uint32_t>(name.size()), entry->d_type});
      listing.names.append(name).push_back('\0');
    }
  }
  // Sorted once here; the file search and the directory search of a walk both take this order.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [&listing](const listed_directory::entry& a, const listed_directory::entry& b) {
              return listing.name(a) < listing.name(b);
            });
  return true;
}

const listed_directory* read_directory(const std::string& directory) {
  if (const listed_directory* ahead = read_ahead_listing(directory)) return ahead;
  if (last.fd >= 0 && last.path == directory) return read_ahead_begin(last);
  forget_last();
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string any_case;
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) &&
      resolve_any_case(directory, true, any_case)) {
    fd = ::open(any_case.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  if (!list_open_directory(fd, last)) {
    forget_last();
    ::close(fd);
    return nullptr;
  }
  last.path = directory;
  last.fd = fd;
  return read_ahead_begin(last);
}

void forget_listed_directory() { forget_last(); }

int listed_directory_fd(std::string_view directory) {
  if (int fd = read_ahead_directory_fd(directory); fd >= 0) return fd;
  return last.fd >= 0 && last.path == directory ? last.fd : -1;
}
