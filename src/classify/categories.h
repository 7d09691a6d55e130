// The 27 categories an examined file can fall into, the facts of each, and the per-category entry.
#pragma once

#include <cstdint>
#include <iterator>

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

// Which classifier judged the file, and so which category texts and archivers apply.
enum file_kind : std::uint8_t { KIND_EXE, KIND_COM };

// What a category is, for the option that selects it as a group.
enum category_group : std::uint8_t {
  GROUP_PLAIN,           // /N
  GROUP_PACKER,          // /C and its sub-letters
  GROUP_PROTECTOR,       // /P
  GROUP_SELF_EXTRACTOR,  // /O; given only by the self-extractor tests
  GROUP_NEW_FORMAT,      // /W
  GROUP_MISNAMED,
};

// The figure of the totals a category is counted under.
enum totals_column : std::uint8_t {
  COLUMN_NORMAL,
  COLUMN_MISNAMED,
  COLUMN_PASSWORD,
  COLUMN_WINDOWS,
  COLUMN_EXEPACK,
  COLUMN_PACK,
  COLUMN_OTHER,  // printed only when the self-extractor tests ran
  COLUMN_DIET,
  COLUMN_ICE,
  COLUMN_LZEXE,
  COLUMN_PKLITE,
  COLUMN_SCRNCH,
  COLUMN_SHRINK,
  COLUMN_TINYPROG,
};
inline constexpr int TOTALS_COLUMN_COUNT = 14;

// The facts of one category id.
struct category_facts {
  std::uint8_t id;
  const char* identifier;  // stable lower-case name: the constant's name without CAT_
  category_group group;
  bool exe;                // the EXE classifier can give it
  bool com;                // the COM classifier can give it
  char c_letter;           // the letter after /C that selects it; '\0' for none
  bool shows_version;      // its text shows the version byte the classifier hands back
  totals_column column;
};

// One row per id, in id order.
inline constexpr category_facts CATEGORY_FACTS[] = {
    {CAT_MISNAMED, "misnamed", GROUP_MISNAMED, true, true, '\0', false, COLUMN_MISNAMED},
    {CAT_PKLITE, "pklite", GROUP_PACKER, true, true, 'P', true, COLUMN_PKLITE},
    {CAT_ARJ_SFX, "arj_sfx", GROUP_SELF_EXTRACTOR, true, false, '\0', false, COLUMN_OTHER},
    {CAT_ZIP_SFX, "zip_sfx", GROUP_SELF_EXTRACTOR, true, false, '\0', false, COLUMN_OTHER},
    {CAT_LHARC_SFX, "lharc_sfx", GROUP_SELF_EXTRACTOR, true, true, '\0', false, COLUMN_OTHER},
    {CAT_PAK_SFX, "pak_sfx", GROUP_SELF_EXTRACTOR, true, false, '\0', false, COLUMN_OTHER},
    {CAT_ARC_SFX, "arc_sfx", GROUP_SELF_EXTRACTOR, true, false, '\0', false, COLUMN_OTHER},
    {CAT_DWC_SFX, "dwc_sfx", GROUP_SELF_EXTRACTOR, true, false, '\0', false, COLUMN_OTHER},
    {CAT_ZOO_SFX, "zoo_sfx", GROUP_SELF_EXTRACTOR, true, false, '\0', false, COLUMN_OTHER},
    {CAT_LZEXE, "lzexe", GROUP_PACKER, true, false, 'L', false, COLUMN_LZEXE},
    {CAT_NORMAL, "normal", GROUP_PLAIN, true, true, '\0', false, COLUMN_NORMAL},
    {CAT_EXEPACK, "exepack", GROUP_PACKER, true, false, 'E', false, COLUMN_EXEPACK},
    {CAT_LARC_SFX, "larc_sfx", GROUP_SELF_EXTRACTOR, true, true, '\0', false, COLUMN_OTHER},
    {CAT_PASSWORD, "password", GROUP_PROTECTOR, true, true, '\0', false, COLUMN_PASSWORD},
    {CAT_DIET, "diet", GROUP_PACKER, true, true, 'D', false, COLUMN_DIET},
    {CAT_HYPER_SFX, "hyper_sfx", GROUP_SELF_EXTRACTOR, true, false, '\0', false, COLUMN_OTHER},
    {CAT_LHA_SFX, "lha_sfx", GROUP_SELF_EXTRACTOR, true, false, '\0', false, COLUMN_OTHER},
    {CAT_TINYPROG, "tinyprog", GROUP_PACKER, true, false, 'T', false, COLUMN_TINYPROG},
    {CAT_SHRINK, "shrink", GROUP_PACKER, false, true, 'S', false, COLUMN_SHRINK},
    {CAT_NEW_EXE, "new_exe", GROUP_NEW_FORMAT, true, false, '\0', false, COLUMN_WINDOWS},
    {CAT_PACK, "pack", GROUP_PACKER, true, false, 'E', false, COLUMN_PACK},
    {CAT_SCRNCH, "scrnch", GROUP_PACKER, true, true, 'C', false, COLUMN_SCRNCH},
    {CAT_SCRNCH_SFX, "scrnch_sfx", GROUP_SELF_EXTRACTOR, true, true, '\0', false, COLUMN_OTHER},
    {CAT_ICE, "ice", GROUP_PACKER, false, true, 'I', false, COLUMN_ICE},
    {CAT_PKLITE_COMMERCIAL, "pklite_commercial", GROUP_PACKER, true, true, 'P', true,
     COLUMN_PKLITE},
    {CAT_PKLITE_HACKED, "pklite_hacked", GROUP_PACKER, true, true, 'P', false, COLUMN_PKLITE},
    {CAT_DIET_HACKED, "diet_hacked", GROUP_PACKER, true, false, 'D', false, COLUMN_DIET},
};

// The table holds every id once, at its own index; every packer has a /C letter and
// nothing else has one.
static_assert(std::size(CATEGORY_FACTS) == CATEGORY_COUNT);
static_assert([] {
  for (int id = 0; id < CATEGORY_COUNT; ++id) {
    const category_facts& row = CATEGORY_FACTS[id];
    if (row.id != id || (row.c_letter != '\0') != (row.group == GROUP_PACKER)) return false;
    if (!row.exe && !row.com) return false;
  }
  return true;
}());

// The signature the EXE classifier found at the new-header offset.
enum : std::uint8_t {
  NEW_HEADER_NONE = 0,  // none of these, or not looked at
  NEW_HEADER_NE = 1,    // "NE": 16-bit Windows and OS/2 1.x
  NEW_HEADER_PE = 2,    // "PE" and two zero bytes: Win32 and 64-bit Windows
  NEW_HEADER_LX = 3,    // "LX": OS/2 2.x
  NEW_HEADER_LE = 4,    // "LE": DOS-extended programs, Windows virtual device drivers
};

// What a classifier hands back: the category id and, for an id whose text shows a version,
// the version byte it read; for an EXE file that reached the new-header test, the signature
// found there.
struct classification {
  std::uint8_t id = CAT_NORMAL;
  std::uint8_t version = 0;
  std::uint8_t new_header = NEW_HEADER_NONE;
};

// True when the classifier for `kind` can give `id`.
constexpr bool kind_can_give(int id, file_kind kind) {
  return kind == KIND_EXE ? CATEGORY_FACTS[id].exe : CATEGORY_FACTS[id].com;
}

// Per category: shown or not, and how many files were counted under it.
// The count is 32 bits wide so that a large collection never wraps it;
// counting never touches `selected`.
struct category_entry {
  bool selected = false;
  std::uint32_t count = 0;
};
