// Canonical Huffman codes and the static-code block decoder of LHA and ARJ.
#include "dos/archive_bytes.h"
#include "dos/lz_huffman.h"

#include <algorithm>

namespace {

// Symbols of the literal-and-length code: 256 bytes and the match lengths 3 to 256.
constexpr unsigned LITERAL_CODES = 510;
constexpr unsigned LENGTH_CODES = 19;  // symbols of the code that codes the literal code lengths
constexpr unsigned MIN_MATCH = 3;

// Reads the code lengths of a code of at most `symbols` symbols whose lengths are written as
// small numbers (3 bits, 7 and up in unary); after the `gap_after`th length a 2-bit count of
// unused symbols follows.
bool read_small_code(msb_bit_reader& bits, unsigned symbols, int count_bits, unsigned gap_after,
                     huffman_code& code) {
  const unsigned count = bits.take(count_bits);
  if (count == 0) {
    const unsigned only = bits.take(count_bits);
    if (only >= symbols) return false;
    single_huffman_code(code, only);
    return true;
  }
  if (count > symbols) return false;
  std::array<std::uint8_t, 32> lengths{};
  unsigned i = 0;
  while (i < count) {
    unsigned length = bits.take(3);
    if (length == 7) {
      while (bits.take(1) == 1) {
        if (++length > HUFFMAN_MAX_BITS) return false;
      }
    }
    lengths[i++] = static_cast<std::uint8_t>(length);
    if (i == gap_after) {
      const unsigned unused = bits.take(2);
      if (i + unused > symbols) return false;
      i += unused;
    }
    if (bits.past_end()) return false;
  }
  return build_huffman_code(code, std::span(lengths.data(), symbols));
}

// Reads the literal-and-length code, its lengths coded with `length_code`.
bool read_literal_code(msb_bit_reader& bits, const huffman_code& length_code, huffman_code& code) {
  const unsigned count = bits.take(9);
  if (count == 0) {
    const unsigned only = bits.take(9);
    if (only >= LITERAL_CODES) return false;
    single_huffman_code(code, only);
    return true;
  }
  if (count > LITERAL_CODES) return false;
  std::array<std::uint8_t, LITERAL_CODES> lengths{};
  unsigned i = 0;
  while (i < count) {
    const unsigned symbol = decode_huffman(length_code, bits);
    if (symbol <= 2) {
      const unsigned unused = symbol == 0 ? 1 : symbol == 1 ? bits.take(4) + 3 : bits.take(9) + 20;
      if (i + unused > LITERAL_CODES) return false;
      i += unused;
    } else {
      lengths[i++] = static_cast<std::uint8_t>(symbol - 2);
    }
    if (bits.past_end()) return false;
  }
  return build_huffman_code(code, lengths);
}

}  // namespace

bool build_huffman_code(huffman_code& code, std::span<const std::uint8_t> lengths) {
  if (lengths.size() > HUFFMAN_MAX_SYMBOLS) return false;
  code.single = -1;
  code.count.fill(0);
  for (std::uint8_t length : lengths) {
    if (length > HUFFMAN_MAX_BITS) return false;
    ++code.count[length];
  }
  code.count[0] = 0;
  long left = 1;
  for (int length = 1; length <= HUFFMAN_MAX_BITS; ++length) {
    left = (left << 1) - code.count[length];
    if (left < 0) return false;
  }
  if (left != 0) return false;

  std::array<unsigned, HUFFMAN_MAX_BITS + 2> offset{};
  std::array<unsigned, HUFFMAN_MAX_BITS + 1> next_code{};
  unsigned value = 0;
  for (int length = 1; length <= HUFFMAN_MAX_BITS; ++length) {
    offset[length + 1] = offset[length] + code.count[length];
    value = (value + code.count[length - 1]) << 1;
    next_code[length] = value;
  }
  code.fast.fill(0);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const int length = lengths[symbol];
    if (length == 0) continue;
    code.sorted[offset[length]++] = static_cast<std::uint16_t>(symbol);
    const unsigned assigned = next_code[length]++;
    if (length <= HUFFMAN_FAST_BITS) {
      const unsigned spread = HUFFMAN_FAST_BITS - length;
      const auto entry = static_cast<std::uint16_t>(symbol << 5 | length);
      std::fill_n(code.fast.begin() + (assigned << spread), 1u << spread, entry);
    }
  }
  return true;
}

void single_huffman_code(huffman_code& code, unsigned symbol) { code.single = static_cast<int>(symbol); }

void copy_match(std::vector<std::uint8_t>& out, std::size_t distance, std::size_t length,
                std::size_t want, std::uint8_t fill) {
  length = std::min(length, want - out.size());
  std::size_t from = out.size() - std::min(out.size(), distance + 1);
  for (std::size_t before = distance + 1 > out.size() ? distance + 1 - out.size() : 0;
       before > 0 && length > 0; --before, --length) {
    out.push_back(fill);
  }
  // Byte by byte, as a match may overlap the bytes it makes.
  std::size_t to = out.size();
  out.resize(to + length);
  std::uint8_t* bytes = out.data();
  for (; length > 0; --length) bytes[to++] = bytes[from++];
}

decode_status decode_lz_huffman(std::span<const std::uint8_t> packed, std::uint64_t size,
                                std::size_t limit, const lz_huffman_params& params,
                                std::vector<std::uint8_t>& out) {
  const std::size_t want = start_output(out, size, limit);
  msb_bit_reader bits(packed);
  huffman_code length_code;
  huffman_code literal_code;
  huffman_code position_code;
  std::uint32_t block_left = 0;
  while (out.size() < want) {
    if (block_left == 0) {
      // A block of 0 symbols wraps round to 65536, as the DOS decoders counted it.
      block_left = bits.take(16);
      if (block_left == 0) block_left = 0x10000;
      if (!read_small_code(bits, LENGTH_CODES, 5, 3, length_code) ||
          !read_literal_code(bits, length_code, literal_code) ||
          !read_small_code(bits, static_cast<unsigned>(params.position_codes),
                           params.position_count_bits, 0, position_code)) {
        return DECODE_DAMAGED;
      }
    }
    --block_left;
    const unsigned symbol = decode_huffman(literal_code, bits);
    if (symbol < 256) {
      out.push_back(static_cast<std::uint8_t>(symbol));
    } else {
      const unsigned position_bits = decode_huffman(position_code, bits);
      const std::uint32_t distance =
          position_bits <= 1 ? position_bits : (1u << (position_bits - 1)) + bits.take(static_cast<int>(position_bits - 1));
      if (distance >= params.window_size) return DECODE_DAMAGED;
      copy_match(out, distance, symbol - 256 + MIN_MATCH, want, params.fill);
    }
    if (bits.past_end()) return DECODE_DAMAGED;
  }
  return DECODE_OK;
}
