// The LZ77 coders with Huffman codes of LHA, LArc and ARJ: a bit reader taking bits most
// significant first, canonical Huffman codes read from code lengths, and the block decoder
// with static codes of LHA's -lh4- to -lh7- and ARJ's methods 1 to 3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/packed_archive.h"

// Bits taken most significant first. Past the last byte it gives zero bits and counts them,
// so that a decoder can tell a stream that ended early from one that ended on its last bit.
struct msb_bit_reader {
  std::span<const std::uint8_t> data;
  std::size_t next = 0;      // the next byte to load
  std::uint32_t window = 0;  // the loaded bits, the next one at bit 31
  int loaded = 0;            // how many bits `window` holds
  std::uint64_t used = 0;    // bits taken so far

  explicit msb_bit_reader(std::span<const std::uint8_t> bytes) : data(bytes) {}
  void fill() {
    while (loaded <= 24) {
      const std::uint32_t byte = next < data.size() ? data[next] : 0;
      ++next;
      window |= byte << (24 - loaded);
      loaded += 8;
    }
  }
  // The next `count` bits (0 to 16) without taking them.
  unsigned peek(int count) {
    if (count == 0) return 0;
    fill();
    return window >> (32 - count);
  }
  void skip(int count) {
    fill();
    window <<= count;
    loaded -= count;
    used += static_cast<unsigned>(count);
  }
  unsigned take(int count) {
    const unsigned value = peek(count);
    skip(count);
    return value;
  }
  // True once more bits were taken than the data holds.
  bool past_end() const { return used > 8 * static_cast<std::uint64_t>(data.size()); }
};

inline constexpr int HUFFMAN_MAX_BITS = 16;
inline constexpr int HUFFMAN_FAST_BITS = 10;
inline constexpr std::size_t HUFFMAN_MAX_SYMBOLS = 512;

// A canonical Huffman code: shorter codes first, and within a length the lower symbol first.
struct huffman_code {
  // For each value of the next HUFFMAN_FAST_BITS bits, the symbol << 5 | its length when its
  // code is that short; 0 when the code is longer.
  std::array<std::uint16_t, 1 << HUFFMAN_FAST_BITS> fast{};
  std::array<std::uint16_t, HUFFMAN_MAX_BITS + 1> count{};  // codes of each length
  std::array<std::uint16_t, HUFFMAN_MAX_SYMBOLS> sorted{};  // symbols by code
  int single = -1;  // the only symbol of a code that takes no bits, or -1
};

// Makes `code` from the code lengths of symbols 0, 1, ... (0: the symbol is not used); false
// when the lengths do not make a complete code of at most 16 bits.
bool build_huffman_code(huffman_code& code, std::span<const std::uint8_t> lengths);
// Makes `code` the code of the one symbol `symbol`, taking no bits.
void single_huffman_code(huffman_code& code, unsigned symbol);
// The next symbol of a code built by build_huffman_code or single_huffman_code.
inline unsigned decode_huffman(const huffman_code& code, msb_bit_reader& bits) {
  if (code.single >= 0) return static_cast<unsigned>(code.single);
  const unsigned ahead = bits.peek(HUFFMAN_MAX_BITS);
  const std::uint16_t entry = code.fast[ahead >> (HUFFMAN_MAX_BITS - HUFFMAN_FAST_BITS)];
  if (entry != 0) {
    bits.skip(entry & 31);
    return entry >> 5;
  }
  unsigned first = 0;
  unsigned index = 0;
  for (int length = 1; length <= HUFFMAN_MAX_BITS; ++length) {
    const unsigned value = ahead >> (HUFFMAN_MAX_BITS - length);
    if (value - first < code.count[length]) {
      bits.skip(length);
      return code.sorted[index + value - first];
    }
    index += code.count[length];
    first = (first + code.count[length]) << 1;
  }
  return 0;  // not reached for a complete code
}

// The parameters of one coder of the family.
struct lz_huffman_params {
  std::uint32_t window_size;  // matches reach back less than this
  int position_codes;         // symbols of the position code
  int position_count_bits;    // bits of the count of position code lengths
  std::uint8_t fill;          // what a match reaching before the first byte copies
};

inline constexpr lz_huffman_params LH4_PARAMS = {4096, 14, 4, ' '};
inline constexpr lz_huffman_params LH5_PARAMS = {8192, 14, 4, ' '};
inline constexpr lz_huffman_params LH6_PARAMS = {32768, 16, 5, ' '};
inline constexpr lz_huffman_params LH7_PARAMS = {65536, 17, 5, ' '};
// ARJ writes matches within 26624 bytes (its -jh option more); the code reaches 65536.
inline constexpr lz_huffman_params ARJ_PARAMS = {65536, 17, 5, 0};

// Decodes the blocks of `packed` into `out` (cleared first) until min(`size`, `limit`) bytes
// have come.
decode_status decode_lz_huffman(std::span<const std::uint8_t> packed, std::uint64_t size,
                                std::size_t limit, const lz_huffman_params& params,
                                std::vector<std::uint8_t>& out);

// Appends `length` bytes copied from `distance` + 1 bytes back in `out`, `fill` for those
// before its start; stops at `want` bytes.
void copy_match(std::vector<std::uint8_t>& out, std::size_t distance, std::size_t length,
                std::size_t want, std::uint8_t fill);
