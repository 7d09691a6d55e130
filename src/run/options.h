// The command line: option flags, category selection and the target.
#pragma once

#include <string>
#include <string_view>

// Applies every argument after argv[0] to g_run and returns a copy of the
// target argument ("" when none). Any error ends the run.
std::string parse_arguments(int argc, const char* const* argv);
// Applies one argument that starts with "/"; ends the run on /H and on every error.
void parse_option(std::string_view option);
