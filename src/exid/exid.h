// EXID as a library: the verdict on a DOS program from its bytes or its file, and the scan of
// a tree, the same as the program's --json records. Link with libexid (pkg-config exid).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exid/verdict.h"

namespace exid {

// Which files a scan hands over by their size facts (the program's /RO and /RN).
enum class overlay_filter : std::uint8_t {
  any,               // every file
  with_overlay,      // only EXE files whose size differs from the size their header announces
  without_overlay,   // only files whose size matches it (every COM file)
};

// The choices of an examination or a scan, the program's options of the same names.
struct options {
  bool check_sfx = false;  // run the self-extractor tests (the program's /A)
  // scan only: the category ids handed over (see categories()), empty for every category, ids
  // out of range selecting none; which files by their size facts.
  std::vector<int> categories;
  overlay_filter overlay = overlay_filter::any;
  // A file of another name than EXE or COM examined as an EXE file when it begins with "MZ"
  // or "ZM" (--all-names; in a scan it also lets a pattern carry any extension).
  bool all_names = false;
  // scan only: the subdirectories too (/D); into archives (--archives); threads that examine
  // files, 0 for as many as the program would start (--jobs).
  bool recurse = false;
  bool archives = false;
  unsigned jobs = 0;
};

// One category of the verdicts.
struct category {
  int id = 0;
  std::string identifier;  // the verdict's category_identifier
  std::string english;     // its text in UTF-8, as a record's description gives it for an EXE file
  std::string dutch;
  std::string group;  // "plain", "packer", "protector", "self_extractor", "new_format", "misnamed"
};

// Every category, in id order.
std::vector<category> categories();

// The verdict on a file whose content is `data`: all of it, or its first bytes and then
// `size` its whole length. `name` decides the classifier as a file's name does (".EXE",
// ".COM"; another name only with all_names, else not_program); with no name, data that
// begins with "MZ" or "ZM" is an EXE file and any other a COM file. The path fields hold
// `name`. Reads nothing but `data`; safe on any number of threads at once.
verdict examine_bytes(std::span<const std::uint8_t> data, const options& run,
                      std::string_view name = {}, std::optional<std::uint64_t> size = {});

// The verdict on the file at `path`, opened read-only and only if it is a regular file;
// failed with the system's error otherwise. Safe on any number of threads at once.
verdict examine_file(const std::string& path, const options& run);

// How a scan ended.
struct scan_end {
  bool stopped = false;  // the callback stopped it
  int error_number = 0;  // EINVAL when a target's extension cannot match an EXE or COM file
  std::string error_text;
};

// Scans each target (a file, a directory, or a pattern such as "GAMES/*.EXE") as the program
// does, and calls `take` on the calling thread with the verdict on each file in the program's
// order (it may keep the verdict by moving from it, or swap it with a verdict it is done with,
// whose storage the scan then fills with the next one): the classified files its filters hand
// over, and the files that could not be read (failed; directories that cannot be opened are
// passed over). `take` returns false to stop the scan, which ends its threads before returning.
scan_end scan(const std::vector<std::string>& targets, const options& run,
              const std::function<bool(verdict&&)>& take);

}  // namespace exid
