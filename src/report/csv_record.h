// The records of shown files as CSV (--csv): a header row, then one row per shown file.
#pragma once

#include <string>

#include "report/record_fields.h"

// The header row in `out` (replacing what it held): the names of the record's fields but the
// archiver's listing, in their order, with the line end "\r\n".
void format_csv_header(std::string& out);
// The row of `record` in `out` (replacing what it held): a cell per column of the header, empty
// where the field does not apply, quoted as RFC 4180 asks, "\r\n" at its end.
void format_csv_row(const exid::verdict& record, std::string& out);
// Writes the row of `record` to standard output in one piece, after the header row when it is
// the first of the run.
void write_csv_record(const exid::verdict& record);
