// Files and paths on a POSIX host: read-only access to regular files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <limits>

#include "dos/dos_path.h"
#include "platform/dos_services.h"
#include "platform/file_posix.h"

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

bool make_host_path(std::string_view dos_path, std::string& host) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') return false;
  host.assign(dos_path);
  backslashes_to_slashes(host);
  return true;
}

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
  result.error_number = error;
  return result;
}

std::optional<std::string> host_path(std::string_view dos_path) {
  std::string path;
  if (!make_host_path(dos_path, path)) return std::nullopt;
  return path;
}

long read_file(dos_file& file, std::uint8_t* out, std::size_t size) {
  return read_fully(file.handle, nullptr, out, size);
}

long read_file_at(dos_file& file, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  // Nothing lies at or past the end the file had when it was opened; no call needed to say so.
  if (offset >= file.size) return 0;
  return read_fully(file.handle, &offset, out, size);
}

void close_file(dos_file& file) {
  if (file.handle >= 0) ::close(file.handle);
  file.handle = -1;
}
