// The library's verdict on one file: the record that --json and --csv write, and that the
// library hands to its callers. Part of the library's API (exid/exid.h includes it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace exid {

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

}  // namespace exid
