// Little-endian fields of archive headers, and exact reads from a byte source.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dos/packed_archive.h"

// The little-endian value of `size` bytes at `offset`; the caller has checked that they are
// inside `data`.
inline std::uint32_t le_at(std::span<const std::uint8_t> data, std::size_t offset, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | data[offset + static_cast<std::size_t>(i)];
  return value;
}

// Reads exactly `size` bytes at `offset` of `source` into `out`; false when fewer are there.
inline bool read_exact(const byte_source& source, std::uint64_t offset, std::size_t size,
                       std::vector<std::uint8_t>& out) {
  out.resize(size);
  if (offset > source.size || source.size - offset < size) return false;
  return size == 0 || source.read_at(offset, out.data(), size) == static_cast<long>(size);
}

// Clears `out` for a decoder and room for its first bytes: how many it is to make,
// min(`size`, `limit`).
inline std::size_t start_output(std::vector<std::uint8_t>& out, std::uint64_t size, std::size_t limit) {
  out.clear();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
  out.reserve(std::min<std::size_t>(want, std::size_t{1} << 20));
  return want;
}

// A stored member: its first min(`size`, `limit`) bytes copied from `packed`; damaged when
// `packed` holds fewer.
inline decode_status copy_stored(std::span<const std::uint8_t> packed, std::uint64_t size,
                                 std::size_t limit, std::vector<std::uint8_t>& out) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
  out.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(std::min(want, packed.size())));
  return out.size() == want ? DECODE_OK : DECODE_DAMAGED;
}

// The first of the places 0 to `places` - 1 of `source` at which `found(head, at)` holds,
// `head` being the source's first `places` + `reach` bytes (or all it has); nothing when
// there is none.
template <typename test>
std::optional<std::size_t> find_in_head(const byte_source& source, std::size_t places, std::size_t reach,
                                        test found) {
  std::vector<std::uint8_t> head;
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(source.size, places + reach));
  if (!read_exact(source, 0, length, head)) return std::nullopt;
  for (std::size_t at = 0; at < std::min(places, length); ++at) {
    if (found(std::span<const std::uint8_t>(head), at)) return at;
  }
  return std::nullopt;
}

// `status`, or damaged when the member's header gives a CRC and the whole member was made
// with another one (`crc` computes it).
template <typename checksum>
decode_status checked_crc(decode_status status, const packed_member& member, const std::vector<std::uint8_t>& out,
                          checksum crc) {
  if (status == DECODE_OK && member.has_crc && out.size() == member.size && crc(out) != member.crc) {
    return DECODE_DAMAGED;
  }
  return status;
}
