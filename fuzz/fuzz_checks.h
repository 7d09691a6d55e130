// What every fuzz target checks after a call: a failed check ends the run as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "classify/byte_view.h"
#include "classify/categories.h"

// Ends the run so that the fuzzer keeps the input.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// True for the ids only the self-extractor tests give.
inline bool is_sfx_id(std::uint8_t id) {
  return id < CATEGORY_COUNT && CATEGORY_FACTS[id].group == GROUP_SELF_EXTRACTOR;
}
