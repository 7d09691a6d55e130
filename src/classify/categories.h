// The 27 categories an examined file can fall into, and the per-category table entry.
#pragma once

#include <cstdint>

// Category ids; the batch exit code of a shown file is its id + 1.
enum : std::uint8_t {
  CAT_MISNAMED = 0,            // .EXE without an EXE header, or .COM with one
  CAT_PKLITE = 1,
  CAT_ARJ_SFX = 2,
  CAT_ZIP_SFX = 3,
  CAT_LHARC_SFX = 4,
  CAT_PAK_SFX = 5,
  CAT_ARC_SFX = 6,
  CAT_DWC_SFX = 7,
  CAT_ZOO_SFX = 8,
  CAT_LZEXE = 9,
  CAT_NORMAL = 10,             // plain executable, nothing recognised
  CAT_EXEPACK = 11,
  CAT_LARC_SFX = 12,
  CAT_PASSWORD = 13,           // EPW password protector
  CAT_DIET = 14,
  CAT_HYPER_SFX = 15,
  CAT_LHA_SFX = 16,
  CAT_TINYPROG = 17,
  CAT_SHRINK = 18,
  CAT_NEW_EXE = 19,            // Windows or OS/2 new-format executable
  CAT_PACK = 20,
  CAT_SCRNCH = 21,
  CAT_SCRNCH_SFX = 22,
  CAT_ICE = 23,
  CAT_PKLITE_COMMERCIAL = 24,
  CAT_PKLITE_HACKED = 25,
  CAT_DIET_HACKED = 26,
};

inline constexpr int CATEGORY_COUNT = 27;

// Per category: shown or not, and how many files were counted under it.
// The count is 32 bits wide so that a large collection never wraps it;
// counting never touches `selected`.
struct category_entry {
  bool selected = false;
  std::uint32_t count = 0;
};
