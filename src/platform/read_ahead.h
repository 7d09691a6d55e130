// Reading the heads of the files a scan will examine ahead of it, in helper threads.
// Invisible above the platform: the scan's calls return what they would return without it.
#pragma once

#include <cstddef>
#include <string>

// The most reader threads a run may ask for.
inline constexpr unsigned READ_AHEAD_JOBS_MAX = 256;

// What the scan of a run will examine: the files of `prefix` (DOS style, "" for the current
// directory) that match `pattern` and whose names end in EXE or COM, and with `recurse` those
// of every subdirectory in the walk's order; the head sizes it reads first (0 for COM files
// it never opens).
struct read_ahead_plan {
  unsigned jobs = 0;  // reader threads; 0 for the default, 1 for none
  std::size_t exe_head = 0;
  std::size_t com_head = 0;
  bool recurse = false;
  std::string prefix;
  std::string pattern;
};

// The reader threads a run gets without --jobs: from the processors it may run on.
unsigned default_read_ahead_jobs();
// Sets the plan of the run; the readers start when the scan first lists `prefix`.
// Nothing starts for one job, or when too few descriptors are left for a window of files.
void plan_read_ahead(const read_ahead_plan& plan);
