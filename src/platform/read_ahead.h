// Reading the heads of the files a scan will examine ahead of it, in helper threads.
// Invisible above the platform: the scan's calls return what they would return without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/dos_services.h"

// The most reader threads a run may ask for.
inline constexpr unsigned READ_AHEAD_JOBS_MAX = 256;

// A part of a file past its head that the scan will read: `size` bytes at `offset`.
struct file_range {
  std::uint64_t offset = 0;
  std::size_t size = 0;
};
inline constexpr std::size_t FILE_RANGES_MAX = 3;
inline constexpr std::size_t FILE_RANGE_BYTES_MAX = 8;
// Fills `out` with the parts past the head that the scan may read of an EXE file whose head
// is the `count` bytes at `head`; their count, at most FILE_RANGES_MAX. Called in the readers:
// it must depend on nothing but its arguments.
using file_ranges_function = std::size_t (*)(const std::uint8_t* head, std::size_t count,
                                             file_range* out);

// What the scan of one target will examine: the files of its directory that match `pattern`
// and whose names end in EXE or COM (with `all_names`, whatever their names: every one not
// ending in COM as an EXE file), and with `recurse` those of every subdirectory in the walk's
// order; the head sizes it reads first (0 for COM files it never opens).
struct read_ahead_plan {
  unsigned jobs = 0;  // reader threads; 0 for the default, 1 for none
  std::size_t exe_head = 0;
  std::size_t com_head = 0;
  bool recurse = false;
  bool all_names = false;
  std::string pattern;
  // The EXE files' reads past the head, made by the readers too when it is given.
  file_ranges_function exe_ranges = nullptr;
  // The most files read ahead of the scan; 0 for as many as the engine holds.
  std::size_t window_files = 0;
  // With a literal `pattern` and no `recurse`: the literal names of the targets that follow
  // in the same directory, in order (a shell's expansion of *.EXE). The files of them all are
  // read ahead as one plan, which the plans of those targets then continue.
  std::span<const std::string> names_after;
};

// The reader threads a run gets without --jobs: from the processors it may run on.
unsigned default_read_ahead_jobs();
// Starts reading ahead of the scan of `top`, the directory just opened for a target, by
// `plan`; whatever was read ahead for an earlier target is let go first, unless `plan` is the
// next of the names an earlier plan read ahead and `top` is their directory. Nothing starts
// for one job, for a literal name without names after it, or when too few descriptors are
// left for a window of files.
void plan_read_ahead(const read_ahead_plan& plan, const dos_directory& top);
