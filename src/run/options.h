// The command line: option flags, category selection and the targets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/run_options.h"

// What the command line asks for: the options, and the target arguments in their order.
struct command_line {
  options run;
  std::vector<std::string> targets;  // one empty target when none was given
};

// Parses every argument after argv[0]. Any error ends the run, as do --help and --version.
command_line parse_arguments(int argc, const char* const* argv);
// Applies one argument that starts with "/" to the options being parsed; ends the run on /H
// and on every error.
void parse_option(std::string_view option);
// The reader count of --jobs N: 1 to EXAMINING_THREADS_MAX; ends the run on anything else.
std::uint32_t parse_jobs_value(std::string_view value);
// True when `argument`, which starts with "/", is a host path and so a target: four or more
// characters, and a second "/" or an existing file or directory of that name in any letter case.
bool is_host_path_target(std::string_view argument);

// A long option "--name"; one that takes a value is written "--name=VALUE" or "--name VALUE".
struct long_option {
  std::string_view name;  // without the leading "--"
  bool takes_value;
  void (*apply)(std::string_view value);  // the value is empty for an option without one
};

// Applies the long option at args[index] by `table` and returns the index of the last argument
// it used. An unknown name, a missing value or a value for an option that takes none ends the
// run with the unknown-option message.
std::size_t parse_long_option(std::span<const long_option> table,
                              std::span<const char* const> args, std::size_t index);
