// Little-endian fields of archive headers, and exact reads from a byte source.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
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

// A stored member: its first min(`size`, `limit`) bytes copied from `packed`; damaged when
// `packed` holds fewer.
inline decode_status copy_stored(std::span<const std::uint8_t> packed, std::uint64_t size,
                                 std::size_t limit, std::vector<std::uint8_t>& out) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
  out.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(std::min(want, packed.size())));
  return out.size() == want ? DECODE_OK : DECODE_DAMAGED;
}
