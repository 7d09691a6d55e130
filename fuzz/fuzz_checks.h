// What every fuzz target checks after a call: a failed check ends the run as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "classify/byte_view.h"
#include "classify/categories.h"

// Ends the run so that the fuzzer keeps the input.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// A heap copy of exactly `from.size()` bytes, so that a read past the end is caught.
inline std::unique_ptr<std::uint8_t[]> exact_copy(bytes from) {
  auto copy = std::make_unique<std::uint8_t[]>(from.size());
  if (!from.empty()) std::memcpy(copy.get(), from.data(), from.size());
  return copy;
}

// True for the ids only the self-extractor tests give.
inline bool is_sfx_id(std::uint8_t id) {
  return id < CATEGORY_COUNT && CATEGORY_FACTS[id].group == GROUP_SELF_EXTRACTOR;
}
