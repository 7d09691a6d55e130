// Examining, counting and reporting one EXE or COM file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "classify/byte_view.h"
#include "classify/categories.h"
#include "classify/exe_classifier.h"
#include "classify/mz_header.h"
#include "platform/dos_services.h"
#include "report/json_record.h"

// A file whose head has been read: a file on disk or a member of an archive.
struct examined_file {
  file_kind kind = KIND_EXE;
  std::string_view name;     // shown in the report line
  bytes head;                // exactly the bytes read from its start
  std::uint64_t size = 0;
  read_ahead_source source;  // serves the EXE classifier's reads past the head
  const dos_directory* directory = nullptr;  // a file on disk: where /V finds it by `name`
  const member_record* member = nullptr;     // a member of an archive: never listed
  // --all-names: a name of neither kind, examined (as an EXE file) only when its head begins
  // with "MZ" or "ZM", and otherwise passed over uncounted
  bool needs_program_signature = false;
};

// What report_file and report_member give when the file was not shown.
inline constexpr int NOT_SHOWN = -1;

// Tells the platform which files the scan of `top` with `pattern` opens, and those of the
// literal `names_after` that follow it there, and how much of each it reads first, so that it
// can read them ahead.
void plan_file_reads(const dos_directory& top, const std::string& pattern,
                     std::span<const std::string> names_after = {});
// Opens, classifies and, when shown, reports the file `name` that a search of `directory`
// (printed as `prefix`) found, judged as `kind`; its category when shown, else NOT_SHOWN.
// In batch mode the first file of a selected category ends the run with its exit code.
// `needs_program_signature` as in examined_file.
int report_file(const dos_directory& directory, const std::string& prefix,
                const std::string& name, file_kind kind, bool needs_program_signature = false);
// The same for an archive member whose head has been read, under the heading `prefix`.
int report_member(const std::string& prefix, const examined_file& member);
// How many bytes of the head the classifier of `kind` looks at, in this run.
std::size_t head_size(file_kind kind);

// The file length the MZ header announces; header bytes that were not read count as zero.
std::uint32_t expected_size(const mz_header& header);
// Prints the directory heading when it is still pending and `prefix` is not the prefix of the
// heading printed last, and marks it printed.
void print_directory_header(const std::string& prefix);
