// ARJ archives, plain or after a self-extractor's stub: the main header, the local headers
// with their CRCs and extended headers, methods 0 (stored), 1 to 3 and 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/packed_archive.h"

extern const packed_format ARJ_FORMAT;

// A self-extractor's archive is looked for in this many bytes from the start of the file.
inline constexpr std::size_t ARJ_SFX_SEARCH = 0x40000;

// ARJ's method 4: lengths and distances in a code of growing bit fields, no Huffman code.
decode_status decode_arj_method4(std::span<const std::uint8_t> packed, std::uint64_t size,
                                 std::size_t limit, std::vector<std::uint8_t>& out);
