// Reading a directory once for its files and its subdirectories, and opening files relative to it.
#include "platform/listed_directory_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/any_case_posix.h"
#include "platform/dos_services.h"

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

const listed_directory* read_directory(const std::string& directory) {
  if (last.fd >= 0 && last.path == directory) return &last;
  forget_last();
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    fd = open_any_case(directory, true, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  // The listing consumes a descriptor of its own; `fd` stays open for what follows.
  int listing_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    if (listing_fd >= 0) ::close(listing_fd);
    ::close(fd);
    return nullptr;
  }
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    last.entries.push_back({static_cast<std::uint32_t>(last.names.size()),
                            static_cast<std::uint32_t>(name.size()), entry->d_type});
    last.names.append(name).push_back('\0');
  }
  ::closedir(listing);
  // Sorted once here; the file search and the directory search of a walk both take this order.
  std::sort(last.entries.begin(), last.entries.end(),
            [](const listed_directory::entry& a, const listed_directory::entry& b) {
              return last.name(a) < last.name(b);
            });
  last.path = directory;
  last.fd = fd;
  return &last;
}

void forget_kept_directories() {
  forget_last();
  forget_any_case_resolutions();
}

int listed_directory_fd(std::string_view directory) {
  return last.fd >= 0 && last.path == directory ? last.fd : -1;
}
