// The record of a shown file for programs (--json): one JSON object on one line.
#pragma once

#include <string>

#include "report/record_fields.h"

// The record of `file` in `out` (replacing what it held): one JSON object and "\n".
void format_json_record(const shown_file& file, std::string& out);
// Writes the record of `file` to standard output in one piece.
void write_json_record(const shown_file& file);
