// Examining one file: a pure function of its bytes and the run's options, made by any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "classify/byte_view.h"
#include "classify/categories.h"
#include "classify/exe_classifier.h"
#include "classify/mz_header.h"
#include "classify/pe_header.h"
#include "platform/dos_services.h"
#include "platform/host_directory.h"
#include "report/run_options.h"

// What examining one file found.
struct verdict {
  enum outcome : std::uint8_t {
    CLASSIFIED,   // `found` and the size facts hold
    NOT_PROGRAM,  // --all-names: its head does not begin as a program; passed over uncounted
    FAILED,       // it could not be opened or read: `why` says why
    NO_MEMORY,    // the thread examining it ran out of memory; the run ends there
  };
  outcome result = FAILED;
  failure why;
  classification found;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> announced;  // only an EXE header announces a size
  pe_facts pe;                             // --json, --csv: of a PE program
  // --json without /V: the record's text with its line end, made where the file was examined
  // (empty where it was not made there: the report stage makes it then)
  std::string record;
};

// How many bytes of the head the classifier of `kind` looks at, in this run.
std::size_t head_size(file_kind kind, const options& run);
// A COM file announces no size, so /RO passes every one over before it is opened.
bool passed_over_by_kind(file_kind kind, const options& run);
// The file length the MZ header announces; header bytes that were not read count as zero.
std::uint32_t expected_size(const mz_header& header);
// The verdict on a file whose first bytes are `head` (exactly the bytes read) and whose
// length is `size`; `source` serves the classifier's reads past the head. With
// `needs_program_signature` (--all-names, a name of neither kind) it is an EXE file only when
// its head begins with "MZ" or "ZM".
verdict examine_head(bytes head, std::uint64_t size, const read_ahead_source& source,
                     file_kind kind, bool needs_program_signature, const options& run);
// The verdict on `file`, opened by open_for_examining into `buffer` (head_size bytes): its
// head is read to the end, it is examined and closed.
verdict examine_opened(opened_file& file, std::uint8_t* buffer, file_kind kind,
                       bool needs_program_signature, const options& run);
