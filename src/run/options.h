// The command line: option flags, category selection and the target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Applies every argument after argv[0] to g_run and returns a copy of the
// target argument ("" when none). Any error ends the run.
std::string parse_arguments(int argc, const char* const* argv);
// Applies one argument that starts with "/"; ends the run on /H and on every error.
void parse_option(std::string_view option);
// The reader count of --jobs N: 1 to READ_AHEAD_JOBS_MAX; ends the run on anything else.
std::uint32_t parse_jobs_value(const char* value);
