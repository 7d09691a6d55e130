// Finding directories in any letter case, as DOS paths mean them, on a case-sensitive host.
#include "platform/any_case_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "dos/dos_text.h"
#include "dos/dos_wildcard.h"

namespace {

// The last directory resolved and what it resolved to: the files of one directory then
// cost nothing more than the first of them.
std::string cached_typed;
std::string cached_resolved;
bool last_from_cache = false;  // the last resolve_directory call gave the kept resolution

bool is_directory(const std::string& path) {
  struct stat status;
  return ::stat(path.empty() ? "." : path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The directory in `parent` (ending in "/", or empty for the current directory) whose name
// is `name` in any letter case; the first in byte order when several are. Empty when none.
std::string find_directory(const std::string& parent, std::string_view name) {
  DIR* listing = ::opendir(parent.empty() ? "." : parent.c_str());
  if (listing == nullptr) return {};
  std::string best;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view candidate = entry->d_name;
    if (!equal_ignoring_case(candidate, name) || (!best.empty() && candidate >= best)) continue;
    if (is_directory(parent + std::string(candidate))) best = candidate;
  }
  ::closedir(listing);
  return best;
}

// `directory` (ending in "/") with each component found in any letter case; false when
// one of them is not there at all.
bool resolve_directory(const std::string& directory, std::string& resolved) {
  last_from_cache = !cached_typed.empty() && directory == cached_typed;
  if (last_from_cache) {
    resolved = cached_resolved;
    return true;
  }
  resolved.clear();
  std::size_t start = 0;
  if (!directory.empty() && directory[0] == '/') {
    resolved = "/";
    start = 1;
  }
  while (start < directory.size()) {
    std::size_t slash = directory.find('/', start);
    std::string_view part = std::string_view(directory).substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::string as_typed = resolved + std::string(part);
    if (part == "." || part == ".." || is_directory(as_typed)) {
      resolved = as_typed + "/";
      continue;
    }
    std::string found = find_directory(resolved, part);
    if (found.empty()) return false;
    resolved += found + "/";
  }
  cached_typed = directory;
  cached_resolved = resolved;
  return true;
}

}  // namespace

bool resolve_any_case(const std::string& path, bool whole, std::string& resolved) {
  std::size_t slash = path.rfind('/');
  std::string directory;
  std::string last;
  if (whole) {
    directory = path.empty() || path.back() == '/' ? path : path + "/";
  } else if (slash != std::string::npos) {
    directory = path.substr(0, slash + 1);
    last = path.substr(slash + 1);
  } else {
    return false;  // a bare name: no directory to find
  }
  std::string found;
  if (!resolve_directory(directory, found) || found == directory) return false;
  resolved = found + last;
  if (whole && !path.empty() && path.back() != '/') resolved.pop_back();
  return true;
}

int open_any_case(const std::string& path, bool whole, int flags) {
  std::string resolved;
  if (!resolve_any_case(path, whole, resolved)) return -1;
  int fd = ::open(resolved.c_str(), flags);
  if (fd < 0 && last_from_cache && (errno == ENOENT || errno == ENOTDIR)) {
    forget_any_case_resolutions();
    if (resolve_any_case(path, whole, resolved)) fd = ::open(resolved.c_str(), flags);
  }
  return fd;
}

void forget_any_case_resolutions() {
  cached_typed.clear();
  cached_resolved.clear();
  last_from_cache = false;
}
