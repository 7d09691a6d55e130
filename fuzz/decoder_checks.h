// What the fuzz targets of the archive member decoders check: the bytes made stay within the
// size and the limit, a decoder that reports no damage made them all, and a lower limit gives
// the same bytes cut short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/packed_archive.h"
#include "fuzz_checks.h"

// Decodes `packed` twice with `decode(packed, size, limit, out)`, to `limit` and to half of it.
template <typename decoder>
void check_decoder(decoder decode, std::span<const std::uint8_t> packed, std::uint64_t size, std::size_t limit) {
  std::vector<std::uint8_t> whole;
  const decode_status status = decode(packed, size, limit, whole);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit));
  require(whole.size() <= want, "more bytes than the size or the limit");
  require(status == DECODE_DAMAGED || whole.size() == want, "no damage told, yet bytes missing");
  std::vector<std::uint8_t> part;
  decode(packed, size, limit / 2, part);
  const std::size_t common = std::min(part.size(), whole.size());
  require(std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(common), whole.begin()),
          "a lower limit gave other bytes");
}

// The input's first two bytes as the member's size (little-endian, times 2: up to 128 KiB,
// past the widest window), the rest as its packed data.
inline std::uint64_t fuzz_size(std::span<const std::uint8_t> input) {
  return input.size() < 2 ? 0 : (input[0] | static_cast<std::uint64_t>(input[1]) << 8) * 2;
}

// The limit the targets decode to: above every size fuzz_size gives.
inline constexpr std::size_t FUZZ_LIMIT = std::size_t{1} << 17;
