// Files and paths on a POSIX host: read-only access to regular files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <limits>

#include "dos/dos_path.h"
#include "platform/any_case_posix.h"
#include "platform/directory_posix.h"
#include "platform/dos_services.h"
#include "platform/file_posix.h"
#include "platform/listed_directory_posix.h"
#include "platform/read_ahead_posix.h"

namespace {

// The most one call hands back, so that the count fits the result.
constexpr std::size_t READ_LIMIT = static_cast<std::size_t>(LONG_MAX) < SSIZE_MAX
                                       ? static_cast<std::size_t>(LONG_MAX)
                                       : static_cast<std::size_t>(SSIZE_MAX);

}  // namespace

long read_fully(int handle, const std::uint64_t* offset, std::uint8_t* out, std::size_t size) {
  if (size > READ_LIMIT) size = READ_LIMIT;
  if (offset != nullptr &&
      *offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return -1;
  }
  std::size_t done = 0;
  while (done < size) {
    const std::size_t wanted = size - done;
    ssize_t got = offset == nullptr
                      ? ::read(handle, out + done, wanted)
                      : ::pread(handle, out + done, wanted, static_cast<off_t>(*offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return -1;
      break;
    }
    done += static_cast<std::size_t>(got);
    // A regular file reads short only at its end: another call would just return 0.
    if (static_cast<std::size_t>(got) < wanted) break;
  }
  return static_cast<long>(done);
}

namespace {

// Puts the host path of `dos_path` into `host`, reusing its storage; false for a drive.
bool make_host_path(std::string_view dos_path, std::string& host) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') return false;
  host.assign(dos_path);
  backslashes_to_slashes(host);
  return true;
}

constexpr int FILE_FLAGS = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// `handle` as an open file when fstat says it is a regular file (the entry may have been
// replaced since the directory was read); else it is closed.
std::optional<dos_file> regular_file(int handle) {
  struct stat status;
  if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    ::close(handle);
    return std::nullopt;
  }
  return dos_file{handle, static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace

failure failure_of(int error) {
  failure result;
  switch (error) {
    case 0: result.cause = FAILURE_NOT_REGULAR; break;
    case ENOENT: result.cause = FAILURE_MISSING; break;
    case EACCES:
    case EPERM: result.cause = FAILURE_DENIED; break;
    case EMFILE: result.cause = FAILURE_NO_DESCRIPTORS; break;
    case ENOMEM: result.cause = FAILURE_NO_MEMORY; break;
    case EIO: result.cause = FAILURE_IO; break;
    default: result.cause = FAILURE_OTHER; break;
  }
  if (error != 0) result.system_text = std::strerror(error);
  return result;
}

std::optional<std::string> host_path(std::string_view dos_path) {
  std::string path;
  if (!make_host_path(dos_path, path)) return std::nullopt;
  return path;
}

std::optional<dos_file> open_file_at(int directory_fd, const char* name, int& error) {
  error = 0;
  if (std::optional<dos_file> ahead = read_ahead_open(directory_fd, name)) return ahead;
  int handle;
  do {
    handle = ::openat(directory_fd, name, FILE_FLAGS);
  } while (handle < 0 && errno == EINTR);
  error = handle < 0 ? errno : 0;
  return handle < 0 ? std::nullopt : regular_file(handle);
}

std::optional<dos_file> open_file(const std::string& path) {
  // One buffer for every file opened, so that opening one allocates nothing.
  static std::string host;
  if (!make_host_path(path, host)) return std::nullopt;
  // A file of the directory just searched opens relative to it: no second path lookup.
  std::size_t slash = host.rfind('/');
  std::string_view directory = slash == std::string::npos
                                   ? std::string_view(".")
                                   : std::string_view(host).substr(0, slash + 1);
  int directory_fd = listed_directory_fd(directory);
  const char* name = directory_fd >= 0 && slash != std::string::npos ? host.c_str() + slash + 1
                                                                      : host.c_str();
  int error;
  std::optional<dos_file> file =
      open_file_at(directory_fd >= 0 ? directory_fd : AT_FDCWD, name, error);
  if (!file && error == ENOENT) {
    // The directory may have been typed in another letter case than it is stored in.
    const int handle = open_any_case(host, false, FILE_FLAGS);
    if (handle >= 0) file = regular_file(handle);
  }
  return file;
}

std::optional<dos_file> open_file_in(const dos_directory& directory, const std::string& name,
                                     failure* why) {
  // A directory that is no longer the one listed is passed over as a whole.
  const int directory_fd = directory_descriptor(directory);
  if (directory_fd < 0) return std::nullopt;
  int error;
  std::optional<dos_file> file = open_file_at(directory_fd, name.c_str(), error);
  if (!file && why != nullptr) *why = failure_of(error);
  return file;
}

long read_file(dos_file& file, std::uint8_t* out, std::size_t size) {
  if (long count; read_ahead_read(file, out, size, count)) return count;
  return read_fully(file.handle, nullptr, out, size);
}

long read_file_view(dos_file& file, std::uint8_t* out, std::size_t size, const std::uint8_t*& data,
                    failure* why) {
  errno = 0;
  long count;
  if (!read_ahead_view(file, size, data, count)) {
    data = out;
    count = read_file(file, out, size);
  }
  if (count < 0 && why != nullptr) *why = failure_of(errno != 0 ? errno : EIO);
  return count;
}

long read_file_at(dos_file& file, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  // Nothing lies at or past the end the file had when it was opened; no call needed to say so.
  if (offset >= file.size) return 0;
  if (long count; read_ahead_read_at(file, offset, out, size, count)) return count;
  return read_fully(file.handle, &offset, out, size);
}

bool seek_file(dos_file& file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  read_ahead_seek(file);
  return ::lseek(file.handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

void close_file(dos_file& file) {
  read_ahead_close(file);
  if (file.handle >= 0) ::close(file.handle);
  file.handle = -1;
}
