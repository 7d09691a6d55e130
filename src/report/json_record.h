// The record of a shown file for programs (--json): one JSON object on one line.
#pragma once

#include <string>

#include "report/record_fields.h"

// The JSON text of `record` in `out` (replacing what it held): one object and "\n", with the
// archiver's listing when `contents` holds one.
void format_json_record(const exid::verdict& record, const child_output* contents,
                        std::string& out);
// Writes the JSON text of `record` to standard output in one piece.
void write_json_record(const exid::verdict& record, const child_output* contents = nullptr);
