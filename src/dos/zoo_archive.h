// ZOO archives, plain or after a self-extractor's stub: the archive header, the directory
// entries chained by their next pointers (deleted ones passed over), members stored
// (method 0), LZW-packed (1) or packed like LHA's -lh5- (2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/packed_archive.h"

extern const packed_format ZOO_FORMAT;

// A self-extractor's archive is looked for in this many bytes from the start of the file.
inline constexpr std::size_t ZOO_SFX_SEARCH = 0x40000;

// ZOO's LZW: codes of 9 to 13 bits taken lowest bit first, 256 clearing the table and 257
// ending the stream.
decode_status decode_zoo_lzw(std::span<const std::uint8_t> packed, std::uint64_t size,
                             std::size_t limit, std::vector<std::uint8_t>& out);
