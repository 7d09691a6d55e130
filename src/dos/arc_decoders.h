// The packing methods of ARC and PAK members, decoded in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/packed_archive.h"

// The method byte of an ARC or PAK member header.
enum arc_method : std::uint8_t {
  ARC_END = 0,          // end of the archive; nothing follows
  ARC_STORED_OLD = 1,   // stored, with the short header that has no original size
  ARC_STORED = 2,       // stored
  ARC_PACKED = 3,       // run-length code with 0x90
  ARC_SQUEEZED = 4,     // Huffman code, then the run-length code
  ARC_CRUNCHED_OLD = 5, // 12-bit hashed LZW
  ARC_CRUNCHED_OLD_RLE = 6,  // 12-bit hashed LZW, then the run-length code
  ARC_CRUNCHED_FAST = 7,     // 12-bit LZW with the faster hash, then the run-length code
  ARC_CRUNCHED = 8,     // LZW of 9 to 12 bits with clearing, then the run-length code
  ARC_SQUASHED = 9,     // LZW of 9 to 13 bits with clearing
  ARC_CRUSHED = 10,     // PAK: LZW of 1 to 13 bits that reuses its least used codes, then RLE
  ARC_DISTILLED = 11,   // PAK: LZ77 over 8 KiB with one Huffman code for literals and lengths
  ARC_FOLDER = 30,      // PAK: a folder; the members in it follow, up to ARC_FOLDER_END
  ARC_FOLDER_END = 31,  // PAK: the end of the folder begun last; only the two marker bytes
};

// Decodes an ARC or PAK member of any method 1 to 11 (a member_decoder).
decode_status decode_arc_member(const packed_member& member, std::span<const std::uint8_t> packed,
                                std::size_t limit, std::vector<std::uint8_t>& out);
