// The record of a shown file for programs (--json): one JSON object on one line.
#pragma once

#include <string>

#include "report/record_fields.h"

// The record in `out` (replacing what it held): one JSON object and "\n", with the archiver's
// listing when `contents` is given.
void format_json_record(const exid::verdict& record, const child_output* contents,
                        std::string& out);
// Writes the record to standard output in one piece.
void write_json_record(const exid::verdict& record, const child_output* contents = nullptr);
