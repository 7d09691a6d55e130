// Turning the target argument into the directory prefix and the file pattern.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"

// The 20 extensions a file pattern may carry, in 4-character entries padded with blanks.
inline constexpr std::string_view extension_table =
    ".*  .COM.EXE.C* .CO*.E* .EX*.???.C??.CO?.C?M.E??.EX?.E?E.?OM.??M.?XE.??E.?O?.?X?";

// What the scan and the walk of one target work with.
struct search_target {
  std::string pattern;   // the file pattern: name and extension
  std::string prefix;    // the directory prefix: drive and directory, "" for the current one
  std::string argument;  // as typed, for the warnings that name the target
  bool names_file = false;  // typed without wildcards, and not a directory: names one file
};

// What widens the extensions a pattern may carry: --all-names any, --archives archive endings.
struct extension_rules {
  bool all_names = false;
  bool archives = false;
};

// Each target argument's pattern and prefix, in order: directory test, pattern, prefix.
// A refused extension is warned of; it ends the run (nothing is given back), before any
// target is scanned, unless there are several targets and it is the extension of one file
// named without wildcards: that target is passed over.
std::optional<std::vector<search_target>> prepare_targets(
    const std::vector<std::string>& arguments, extension_rules rules = {});
// Appends a separator to `target` when it names an existing directory (and holds no "*"):
// "/" for a host path (one that holds a "/"), else "\".
void mark_directory_target(std::string& target);
// The file pattern of `target` as make_file_pattern makes it; nothing when its extension is
// refused.
std::optional<std::string> accepted_file_pattern(const std::string& target,
                                                 const path_limits& limits = HOST_PATH_LIMITS,
                                                 extension_rules rules = {});
// The file pattern of `target`: name and extension, "*" and ".*" where missing.
// Ends the run with MSG_BAD_EXTENSION when the extension cannot match EXE or COM files
// (nor, with --archives, an archive ending).
std::string make_file_pattern(const std::string& target,
                              const path_limits& limits = HOST_PATH_LIMITS,
                              extension_rules rules = {});
// The directory prefix of `target`: its drive and directory, empty for the current directory.
std::string make_directory_prefix(const std::string& target,
                                  const path_limits& limits = HOST_PATH_LIMITS);
// True when `extension` (upper case, with its dot) is one of the table's entries.
bool extension_accepted(std::string_view extension);
// Upper-cases `extension` in place and returns when the table accepts it; else ends the run.
void check_pattern_extension(std::string& extension, extension_rules rules = {});
