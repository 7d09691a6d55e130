// Warnings on standard error: what a run passes over, and why.
#pragma once

#include <string_view>

#include "platform/dos_services.h"

// Prints "PROGRAM: PATH: TEXT" and a line end on standard error (PROGRAM the build's own
// name), control characters as "?"; nothing with --quiet. Every warning of a run goes out here.
void print_warning(std::string_view path, std::string_view text);
// --quiet: no warning from here on.
void silence_warnings();
// The words for `why`: the catalog's for the causes it names, else the system's.
std::string_view failure_words(const failure& why);
// The same with the words for `why`: the catalog's for the causes it names, else the
// system's; nothing for FAILURE_NONE.
void warn_of_failure(std::string_view path, const failure& why);
