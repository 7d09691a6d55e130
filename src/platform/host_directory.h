// Directories of a walk held by what they are (parent, name, device and inode), opened by
// each thread in its own descriptors; listing them; the files in them. POSIX only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/directory_listing.h"
#include "platform/dos_services.h"

// The device and inode of a directory when it was listed; a directory opened later is taken
// for it only when they match.
struct file_identity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// One directory of a walk. A target's directory has no parent and its host path as `name`
// ("" for the current directory, else ending in "/"); a subdirectory has the name its
// parent's listing gave it. Written by the walk before any other thread is handed it.
struct host_directory {
  std::shared_ptr<const host_directory> parent;
  std::string name;
  file_identity identity;
  host_directory() = default;
  host_directory(const host_directory&) = delete;
  host_directory& operator=(const host_directory&) = delete;
  // Lets go of the ancestors no one else holds one by one, so that no depth of a walk can
  // exhaust the stack.
  ~host_directory();
};

// The host path of `name` in `directory`, as a child program is given it and warnings and
// records name it; of the directory itself for an empty name.
std::string host_path_of(const host_directory& directory, std::string_view name);
// The host path of `directory` as the start of its files' paths: "" or ending in "/".
std::string host_directory_path(const host_directory& directory);
// The same into `path`, reusing its storage.
void host_directory_path_into(const host_directory& directory, std::string& path);

// The directories one thread holds open, the most recently used ones, closed when it goes.
struct directory_cache {
  struct kept {
    std::shared_ptr<const host_directory> directory;
    int fd = -1;
    std::uint64_t used = 0;
  };
  std::vector<kept> open;
  std::uint64_t clock = 0;
  std::size_t most = 8;  // directories kept open at a time
  directory_cache() = default;
  directory_cache(const directory_cache&) = delete;
  directory_cache& operator=(const directory_cache&) = delete;
  ~directory_cache();
};

// The descriptor of `directory` in this thread, opened when the cache lacks it: from its
// nearest open ancestor name by name, never through a link, each step checked against the
// identity it was listed with. -1 when it cannot be opened or another directory stands there
// now; `why` then says why (FAILURE_NONE for a directory that is no longer the one listed,
// or one replaced by a link or a file).
int directory_fd(directory_cache& cache, const std::shared_ptr<const host_directory>& directory,
                 failure* why = nullptr);
// Closes what the cache holds.
void forget_directories(directory_cache& cache);

// Opens the directory that `prefix` names (a DOS-style prefix as typed: "" for the current
// directory, else ending in a separator), in any letter case; its descriptor, and in `host`
// the host path it was found by. -1 when it cannot be opened; `why` says why.
int open_target_directory(const std::string& prefix, std::string& host, failure* why = nullptr);
// Lists the directory open as `fd`, which stays open, into `out`: every entry, sorted by
// name, its kind from the listing (a stat only for links and unknown types); `identity` the
// directory's. False when it cannot be listed; `why` says why.
bool list_directory(int fd, directory_listing& out, file_identity& identity,
                    failure* why = nullptr);
// As list_directory; the listing the searches of the command line's arguments kept is taken
// instead when it is of this same directory, so that a shell's many names list it once.
bool list_target_directory(int fd, directory_listing& out, file_identity& identity,
                           failure* why = nullptr);
void close_descriptor(int fd);

// A file of a directory opened for examining: its descriptor and size, and what of its head
// was read while it was opened.
struct opened_file {
  dos_file file;
  std::size_t head_read = 0;  // bytes of the head already in the buffer
  bool head_complete = false;  // the whole head, or the whole file, is in
};
// Opens the regular file `name` of the directory open as `directory_fd`, read-only, and takes
// what of its first `head` bytes the page cache holds into `buffer`; when that is not all of
// it, the rest is asked for from the disk at once, so that the reads of several files wait
// for the disk together. Nothing when it cannot be opened or is no regular file; `why` says why.
std::optional<opened_file> open_for_examining(int directory_fd, const char* name,
                                              std::uint8_t* buffer, std::size_t head, failure& why);
// Reads the rest of the head of `file` into `buffer` (up to `head` bytes in all); the count
// read, or -1 when the first read failed, and then `why` says why.
long finish_head(opened_file& file, std::uint8_t* buffer, std::size_t head, failure& why);

// Prepares the calling thread to examine files beside others: it takes no signal, and gets a
// descriptor table of its own where the host allows it, so that its opens never wait for
// another thread's. The directories it works in are then its own to open.
void prepare_examining_thread();
// Makes room in the descriptor table for `count` more descriptors before threads start, so
// that it never grows while threads share it.
void reserve_descriptors(int count);
// The descriptors each of `threads` examining threads may hold at once: in a table of its own
// all but the standard streams; where the threads share the main thread's table (where the
// host refuses tables of their own, or under ThreadSanitizer), their share of what the main
// thread leaves free beyond what it keeps for itself (the archives, an archiver's pipes).
long descriptors_per_thread(unsigned threads);
// How many threads examine files by default: the processors the run may use.
unsigned default_examining_threads();
// The most examining threads a run may ask for.
inline constexpr unsigned EXAMINING_THREADS_MAX = 256;
