// Examining, counting and reporting one EXE or COM file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classify/categories.h"
#include "classify/mz_header.h"
#include "platform/dos_services.h"

// Opens, classifies and, when shown, reports the file `name` that a search of `directory`
// (printed as `prefix`) found, judged as `kind`. In batch mode the first file of a selected
// category ends the run with its exit code.
void report_file(const dos_directory& directory, const std::string& prefix,
                 const std::string& name, file_kind kind);

// The file length the MZ header announces; header bytes that were not read count as zero.
std::uint32_t expected_size(const mz_header& header);
// Prints the directory heading when it is still pending and `prefix` is not the prefix of the
// heading printed last, and marks it printed.
void print_directory_header(const std::string& prefix);
// Prints the name, extension and size columns of a report line, without line end.
void print_file_columns(std::string_view name, std::uint64_t size);
