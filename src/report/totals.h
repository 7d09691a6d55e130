// The summary that ends a normal run.
#pragma once

#include "report/file_report.h"
#include "report/run_options.h"

// Prints the totals; false (and nothing printed) when no file was counted.
bool print_totals(const report_state& state, const options& run);
