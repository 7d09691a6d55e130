// LZH archives of LHarc, LHA and LArc, plain or after a self-extractor's stub: headers of
// levels 0, 1 and 2; members stored (-lh0-, -lz4-), -lh1-, -lh4- to -lh7-, -lzs- and -lz5-.
// The format takes an archive only when it holds a member that the general archive library
// cannot read (-lh1-, -lh4-, -lzs-, -lz5-); the library reads the others.
#pragma once

#include <cstddef>

#include "dos/packed_archive.h"

extern const packed_format LZH_FORMAT;

// A self-extractor's archive is looked for in this many bytes from the start of the file.
inline constexpr std::size_t LZH_SFX_SEARCH = 0x40000;

// The method numbers of packed_member::method, for the method ids of the headers.
enum lzh_method : int {
  LZH_STORED,  // -lh0-, -lz4-
  LZH_LH1,
  LZH_LH4,
  LZH_LH5,
  LZH_LH6,
  LZH_LH7,
  LZH_LZS,
  LZH_LZ5,
  LZH_DIRECTORY,  // -lhd-
  LZH_OTHER,      // -lh2-, -lh3-, -pm0- and the like: not read
};
