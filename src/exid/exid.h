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

// What an examination came to.
enum class outcome : std::uint8_t {
  classified,   // the verdict's fields hold
  not_program,  // a file of another name than EXE or COM whose head is no program's
  failed,       // it could not be opened or read: `error_number` and `error_text` say why
};

// The verdict on one file: what its --json record holds, under the record's key names.
struct verdict {
  outcome result = outcome::failed;
  int error_number = 0;    // failed: the system's errno value (EISDIR, EINVAL for a non-file)
  std::string error_text;  // failed: the system's words for it

  std::string path_bytes;  // the path as the host gave it, its exact bytes
  std::string path;        // "path": the same in UTF-8, each invalid sequence as U+FFFD
  std::optional<std::string> path_hex;  // "path_hex": the bytes in hex, when not valid UTF-8
  // "archive", "member": for a member of an archive, the archive on disk and each archive
  // nested in it (the host's bytes), then the member's path in the innermost one, as stored
  // but made valid UTF-8 (its bytes are those of path_bytes after the last archive's "/").
  std::vector<std::string> archives;
  std::optional<std::string> member;
  std::string kind;  // "kind": "exe" or "com", which classifier judged it
  int category = 0;  // the category id
  std::string category_identifier;  // "category": its stable name ("pklite", "normal", ...)
  int code = 0;                     // "code": the exit code the program's /B gives for it
  std::optional<std::string> version;        // "version": "1.xx", for the PKLITE categories
  std::uint64_t size = 0;                    // "size": the file's length in bytes
  std::optional<std::uint64_t> header_size;  // "header_size": the length an EXE header announces
  std::optional<std::int64_t> size_difference;  // "size_difference": size - header_size
  std::optional<std::string> new_header;  // "new_header": "NE", "PE", "LX" or "LE"
  std::optional<std::string> pe_machine;  // "pe_machine": "i386", "amd64", ... or "0x" hex
  std::optional<int> pe_bits;             // "pe_bits": 32 or 64
  // "pe_subsystem": its name ("gui", "console", ...), or its number when it has none.
  std::optional<std::string> pe_subsystem;
  std::optional<int> pe_subsystem_number;
  bool sfx_checked = false;  // "sfx_checked": the self-extractor tests ran
  std::string description;   // "description": the English category text, UTF-8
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
// order (it may keep the verdict by moving from it): the classified files its filters hand
// over, and the files that could not be read (failed; directories that cannot be opened are
// passed over). `take` returns false to stop the scan, which ends its threads before returning.
scan_end scan(const std::vector<std::string>& targets, const options& run,
              const std::function<bool(verdict&&)>& take);

}  // namespace exid
