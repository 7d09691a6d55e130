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
  switch (id) {
    case CAT_ARJ_SFX:
    case CAT_ZIP_SFX:
    case CAT_LHARC_SFX:
    case CAT_PAK_SFX:
    case CAT_ARC_SFX:
    case CAT_DWC_SFX:
    case CAT_ZOO_SFX:
    case CAT_LARC_SFX:
    case CAT_HYPER_SFX:
    case CAT_LHA_SFX:
    case CAT_SCRNCH_SFX:
      return true;
    default:
      return false;
  }
}
