// ARC and PAK archives: the chain of member headers, from the file's start or after a
// self-extractor's program stub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dos/packed_archive.h"

// One header of the chain, as stored.
struct arc_header {
  int method = 0;                // the method byte (see arc_method)
  std::string name;              // the bytes before the zero of the 13-byte name field
  std::uint32_t packed_size = 0; // 0x0F
  std::uint32_t size = 0;        // 0x19; the packed size for method 1, which has no such field
  std::size_t length = 0;        // the header's bytes: 2 for the two markers, 25 for method 1, else 29
};

// The header at the start of `head`, or nothing when `head` holds no whole header there.
std::optional<arc_header> parse_arc_header(std::span<const std::uint8_t> head);

// Where a self-extractor's archive is searched: this many bytes past the end of the program
// image that the MZ header gives (past the file's start without one), then as much of the
// image itself.
inline constexpr std::size_t ARC_SEARCH_SPAN = 0x10000;

extern const packed_format ARC_FORMAT;
