// Why a directory or file could not be opened, listed or read, as the warnings name it.
#pragma once

#include <cstdint>
#include <string>

enum failure_cause : std::uint8_t {
  FAILURE_NONE,            // nothing to tell: no failure, or one the search passes over anyway
  FAILURE_MISSING,         // no such file or directory, or it went away since it was listed
  FAILURE_DENIED,          // no permission
  FAILURE_NO_DESCRIPTORS,  // the program has run out of file descriptors
  FAILURE_NO_MEMORY,
  FAILURE_IO,              // an input/output error
  FAILURE_NOT_REGULAR,     // no longer a regular file when it was opened
  FAILURE_OTHER,           // any other: `system_text` says what
};
inline constexpr int FAILURE_CAUSE_COUNT = 8;

struct failure {
  failure_cause cause = FAILURE_NONE;
  std::string system_text;  // the host's own words for the failure
  int error_number = 0;     // the host's number for it; 0 for FAILURE_NOT_REGULAR
};
