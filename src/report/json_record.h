// The record of a shown file for programs (--json): one JSON object on one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/pe_header.h"
#include "platform/dos_services.h"
#include "report/archive_listing.h"

// Where an examined archive member lies.
struct member_record {
  // The path of the archive on disk as its record would give it, then the path of each archive
  // nested in it as stored in the one before; the member lies in the last.
  std::vector<std::string> archives;
  std::string member;  // the member's path inside the innermost archive, as stored
};

// What the record of one shown file tells, gathered by the file report.
struct shown_file {
  std::string_view prefix;  // the directory prefix as typed or built ("\" or "/" separators)
  std::string_view name;    // the directory entry's name, the host's bytes
  const member_record* member = nullptr;  // an archive member: where it lies, which sets `path`
  file_kind kind = KIND_EXE;
  int id = 0;
  int batch_code = 0;                          // the exit code /B would give for the file
  std::optional<unsigned> version_minor;       // the PKLITE categories' version byte
  std::uint64_t size = 0;
  std::optional<std::uint32_t> header_size;    // EXE files: the size the MZ header announces
  std::uint8_t new_header = NEW_HEADER_NONE;   // the signature at the new-header offset
  pe_facts pe;                                 // its fields, for NEW_HEADER_PE
  bool sfx_checked = false;
  std::string_view description;                // the category text, code page 437, no line end
  const child_output* contents = nullptr;  // the archiver's listing, when one ran
};

// The stable lower-case name of category `id` ("pklite", "arj_sfx", "normal", ...).
const char* category_identifier(int id);
// The record of `file` in `out` (replacing what it held): one JSON object and "\n".
void format_json_record(const shown_file& file, std::string& out);
// Writes the record of `file` to standard output in one piece.
void write_json_record(const shown_file& file);
