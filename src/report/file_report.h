// Examining, counting and reporting one EXE or COM file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classify/byte_view.h"
#include "classify/exe_classifier.h"
#include "report/archive_listing.h"

// Where an examined archive member lies, kept for the machine-readable report.
struct member_record {
  // The host path of the archive on disk, then the path of each archive nested in it as
  // stored in the one before; the member lies in the last.
  std::vector<std::string> archives;
  std::string member;  // the member's path inside the innermost archive, as stored
};

// A file whose head has been read: a file on disk or a member of an archive.
struct examined_file {
  file_kind kind = KIND_EXE;
  std::string_view name;    // shown in the report line
  bytes head;               // exactly the bytes read from its start
  std::uint64_t size = 0;
  read_ahead_source source;  // serves the EXE classifier's reads past the head
  const std::string* full_path = nullptr;  // a file on disk: the path /V lists
  const member_record* member = nullptr;   // a member: never listed
};

// What report_examined gives when the file was not shown.
inline constexpr int NOT_SHOWN = -1;

// Opens, classifies and, when shown, reports the EXE file `name` of directory `prefix`.
// In batch mode the first file of a selected category ends the run with its exit code.
// The category of a shown file, else NOT_SHOWN.
int report_exe_file(const std::string& prefix, const std::string& name);
// The same for a COM file.
int report_com_file(const std::string& prefix, const std::string& name);
// Classifies, filters, counts and, when shown, reports `file` under the heading `prefix`;
// its category when shown, else NOT_SHOWN. In batch mode a file shown ends the run.
int report_examined(const std::string& prefix, const examined_file& file);
// How many bytes of a file's head are read for this kind, in this run.
std::size_t head_read_size(file_kind kind);
// Prints "exid: PATH: TEXT" and a line end on standard error, control characters as "?".
void print_warning(std::string_view path, std::string_view text);

// The file length the MZ header announces; header bytes that were not read count as zero.
std::uint32_t expected_size(bytes head);
// Prints the directory heading when it is still pending, and marks it printed.
void print_directory_header(const std::string& prefix);
// Prints the name, extension and size columns of a report line, without line end.
void print_file_columns(std::string_view name, std::uint64_t size);
