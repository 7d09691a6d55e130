// Byte spans over a file head, and the bounded reads every classifier test goes through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The bytes read from one file (never the whole buffer they were read into).
using bytes = std::span<const std::uint8_t>;

// The little-endian word at `offset`, or nothing when it is not wholly inside `data`.
inline std::optional<std::uint16_t> read_u16le(bytes data, std::size_t offset) {
  if (offset > data.size() || data.size() - offset < 2) return std::nullopt;
  return static_cast<std::uint16_t>(data[offset] | data[offset + 1] << 8);
}

// True when `expected` stands at `offset` and lies wholly inside `data`.
inline bool matches_at(bytes data, std::size_t offset, bytes expected) {
  if (offset > data.size() || data.size() - offset < expected.size()) return false;
  // A plain loop, not memcmp: the runs are short and most differ in their first byte.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (data[offset + i] != expected[i]) return false;
  }
  return true;
}

// The same for bytes spelled as a string ("PKLITE", or "\x03\x00\x1C"sv for code bytes).
inline bool matches_at(bytes data, std::size_t offset, std::string_view expected) {
  if (offset > data.size() || data.size() - offset < expected.size()) return false;
  return std::equal(
      expected.begin(), expected.end(), data.begin() + offset,
      [](char want, std::uint8_t have) { return static_cast<std::uint8_t>(want) == have; });
}
