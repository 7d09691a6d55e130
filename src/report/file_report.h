// Examining, counting and reporting one EXE or COM file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classify/byte_view.h"

// Opens, classifies and, when shown, reports the EXE file `name` of directory `prefix`.
// In batch mode the first file of a selected category ends the run with its exit code.
// Tells the platform which files the scan of `prefix` and `pattern` opens and how much of each
// it reads first, so that it can read them ahead.
void plan_file_reads(const std::string& prefix, const std::string& pattern);
void report_exe_file(const std::string& prefix, const std::string& name);
// The same for a COM file.
void report_com_file(const std::string& prefix, const std::string& name);

// The file length the MZ header announces; header bytes that were not read count as zero.
std::uint32_t expected_size(bytes head);
// Prints the directory heading when it is still pending, and marks it printed.
void print_directory_header(const std::string& prefix);
// Prints the name, extension and size columns of a report line, without line end.
void print_file_columns(std::string_view name, std::uint64_t size);
