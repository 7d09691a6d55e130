// Shrink (LZW with partial clearing), reduce (follower sets and a short-distance copy) and
// implode (Shannon-Fano coded literals, lengths and distances), decoded as PKWARE's
// application note describes them.
#include "dos/zip_methods.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

namespace {

using bytes = std::span<const std::uint8_t>;

// Bits of a stream read from the low bit of each byte up. A read past the last byte gives
// zeros and marks the stream as cut short.
struct bit_reader {
  bytes data;
  std::size_t next = 0;
  std::uint32_t held = 0;
  int count = 0;
  bool past_end = false;

  // The next `n` bits (at most 16), the first read the lowest.
  unsigned bits(int n) {
    while (count < n) {
      std::uint32_t byte = 0;
      if (next < data.size()) {
        byte = data[next++];
      } else {
        past_end = true;
      }
      held |= byte << count;
      count += 8;
    }
    const unsigned value = held & ((1u << n) - 1);
    held >>= n;
    count -= n;
    return value;
  }
};

// Copies `length` bytes from `distance` back to the end of `out`, no further than `want`;
// bytes before the start of the output read as zeros.
void copy_back(std::vector<std::uint8_t>& out, std::size_t distance, std::size_t length,
               std::size_t want) {
  length = std::min(length, want - out.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t at = out.size();
    out.push_back(distance > at ? 0 : out[at - distance]);
  }
}

// --- shrink ---

constexpr unsigned SHRINK_CODES = 8192;      // 13-bit codes
constexpr unsigned SHRINK_CONTROL = 256;     // followed by 1 (wider codes) or 2 (partial clear)
constexpr unsigned SHRINK_FIRST_FREE = 257;
constexpr std::uint16_t SHRINK_UNUSED = 0xFFFF;

// The dictionary: each code's parent code and last byte; as bit sets, the codes in use, the
// codes that are some code's parent and the codes not free to be given out, so that a partial
// clear costs a pass over the words of the sets and the codes it frees, not one over every
// code (a stream of nothing but clears would otherwise take seconds a megabyte). Free codes
// are given out from the lowest.
struct shrink_table {
  static constexpr unsigned WORDS = SHRINK_CODES / 64;
  using code_set = std::array<std::uint64_t, WORDS>;
  std::array<std::uint16_t, SHRINK_CODES> parent;
  std::array<std::uint8_t, SHRINK_CODES> last;
  std::array<std::uint8_t, SHRINK_CODES> string;  // a code's bytes, last first, while copied
  std::array<std::uint16_t, SHRINK_CODES> children{};
  code_set in_use{}, is_parent{}, taken{};
  unsigned lowest_free = SHRINK_FIRST_FREE;  // the lowest code not taken
  bool settled = false;  // a clear now would change nothing: the last freed none, none added since

  shrink_table() {
    parent.fill(SHRINK_UNUSED);
    taken = LITERALS;
  }
  static void mark(code_set& set, unsigned code, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (code % 64);
    set[code / 64] = on ? set[code / 64] | bit : set[code / 64] & ~bit;
  }
  // The literals and the control code, which are never given out.
  static constexpr code_set LITERALS = [] {
    code_set set{};
    for (unsigned code = 0; code < SHRINK_FIRST_FREE; ++code) set[code / 64] |= std::uint64_t{1} << (code % 64);
    return set;
  }();
  // The lowest code from `from` on that is not taken, or SHRINK_CODES.
  unsigned find_free(unsigned from) const {
    for (unsigned word = from / 64; word < WORDS; ++word) {
      std::uint64_t free = ~taken[word];
      if (word == from / 64) free &= ~std::uint64_t{0} << (from % 64);
      if (free != 0) return word * 64 + static_cast<unsigned>(std::countr_zero(free));
    }
    return SHRINK_CODES;
  }
  // The code given out next, or SHRINK_CODES when none is free.
  unsigned next_free() const { return lowest_free; }
  void add(unsigned code, unsigned of, std::uint8_t byte) {
    parent[code] = static_cast<std::uint16_t>(of);
    last[code] = byte;
    mark(in_use, code, true);
    mark(taken, code, true);
    settled = false;
    if (children[of]++ == 0) mark(is_parent, of, true);
    lowest_free = find_free(code + 1);
  }
  bool used(unsigned code) const { return code < 256 || parent[code] != SHRINK_UNUSED; }
  // Frees every code that is no code's parent, and gives out the free ones from the lowest.
  // A code freed earlier that is still a parent stays out of use and is not given out; a code
  // left with a freed parent reads as its parent's new string once the parent is given out.
  void partial_clear() {
    if (settled) return;
    settled = true;
    code_set kept;
    for (unsigned word = 0; word < WORDS; ++word) kept[word] = LITERALS[word] | is_parent[word];
    for (unsigned word = 0; word < WORDS; ++word) {
      for (std::uint64_t left = in_use[word] & ~kept[word]; left != 0; left &= left - 1) {
        const unsigned code = word * 64 + static_cast<unsigned>(std::countr_zero(left));
        settled = false;
        const unsigned of = parent[code];
        if (--children[of] == 0) mark(is_parent, of, false);
        parent[code] = SHRINK_UNUSED;
        mark(in_use, code, false);
      }
    }
    taken = kept;
    lowest_free = find_free(SHRINK_FIRST_FREE);
  }
};

// The first byte of `code`'s string, or -1 when its chain is broken or never ends. A chain
// through the code about to be added starts as the previous string: `previous_first`.
int shrink_first_byte(const shrink_table& table, unsigned code, int previous_first) {
  for (unsigned steps = 0; code >= 256; ++steps) {
    if (code == table.next_free()) return previous_first;
    if (steps == SHRINK_CODES || table.parent[code] == SHRINK_UNUSED) return -1;
    code = table.parent[code];
  }
  return static_cast<int>(code);
}

// Appends `code`'s string; false when its chain is broken or never ends.
bool shrink_output(shrink_table& table, unsigned code, std::size_t want,
                   std::vector<std::uint8_t>& out) {
  unsigned length = 0;
  while (code >= 256) {
    if (length == SHRINK_CODES || table.parent[code] == SHRINK_UNUSED) return false;
    table.string[length++] = table.last[code];
    code = table.parent[code];
  }
  if (out.size() < want) out.push_back(static_cast<std::uint8_t>(code));
  while (length > 0 && out.size() < want) out.push_back(table.string[--length]);
  return true;
}

}  // namespace

bool unshrink(bytes packed, std::size_t want, std::vector<std::uint8_t>& out) {
  want += out.size();
  auto table = std::make_unique<shrink_table>();
  bit_reader in{packed};
  int code_size = 9;
  int previous = -1;        // the code read before, once there is one
  int previous_first = 0;   // the first byte of its string
  while (out.size() < want) {
    const unsigned code = in.bits(code_size);
    if (in.past_end) return false;
    if (code == SHRINK_CONTROL) {
      const unsigned what = in.bits(code_size);
      if (in.past_end) return false;
      if (what == 1 && code_size < 13) {
        ++code_size;
      } else if (what == 2) {
        table->partial_clear();
      } else {
        return false;
      }
      continue;
    }
    if (previous < 0) {
      if (code >= 256) return false;
      out.push_back(static_cast<std::uint8_t>(code));
      previous = static_cast<int>(code);
      previous_first = static_cast<int>(code);
      continue;
    }
    // The new code is the previous string and the first byte of this one; this one may be
    // the new code itself, or lead through it.
    const int first = shrink_first_byte(*table, code, previous_first);
    if (first < 0) return false;
    if (const unsigned added = table->next_free(); added < SHRINK_CODES) {
      table->add(added, static_cast<unsigned>(previous), static_cast<std::uint8_t>(first));
    }
    if (!table->used(code) || !shrink_output(*table, code, want, out)) return false;
    previous = static_cast<int>(code);
    previous_first = first;
  }
  return true;
}

// --- reduce ---

namespace {

constexpr std::uint8_t REDUCE_ESCAPE = 144;  // DLE: a copy or a literal 144 follows

// Bits of an index into a follower set of `n` bytes.
int follower_index_bits(unsigned n) {
  int bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}

}  // namespace

bool unreduce(bytes packed, int factor, std::size_t want, std::vector<std::uint8_t>& out) {
  want += out.size();
  std::array<std::array<std::uint8_t, 32>, 256> followers{};
  std::array<std::uint8_t, 256> follower_count{};
  bit_reader in{packed};
  for (int c = 255; c >= 0; --c) {
    const unsigned n = in.bits(6);
    if (n > 32) return false;
    follower_count[c] = static_cast<std::uint8_t>(n);
    for (unsigned i = 0; i < n; ++i) followers[c][i] = static_cast<std::uint8_t>(in.bits(8));
  }
  if (in.past_end) return false;
  const unsigned length_mask = 0x7Fu >> (factor - 1);
  enum { LITERAL, ESCAPED, LONG_LENGTH, DISTANCE } state = LITERAL;
  unsigned last = 0, value = 0;
  std::size_t length = 0;
  while (out.size() < want) {
    unsigned c;
    const unsigned n = follower_count[last];
    if (n == 0 || in.bits(1) == 1) {
      c = in.bits(8);
    } else {
      const unsigned index = in.bits(follower_index_bits(n));
      if (index >= n) return false;
      c = followers[last][index];
    }
    if (in.past_end) return false;
    last = c;
    switch (state) {
      case LITERAL:
        if (c == REDUCE_ESCAPE) {
          state = ESCAPED;
        } else {
          out.push_back(static_cast<std::uint8_t>(c));
        }
        break;
      case ESCAPED:
        if (c == 0) {
          out.push_back(REDUCE_ESCAPE);
          state = LITERAL;
        } else {
          value = c;
          length = c & length_mask;
          state = length == length_mask ? LONG_LENGTH : DISTANCE;
        }
        break;
      case LONG_LENGTH:
        length += c;
        state = DISTANCE;
        break;
      case DISTANCE: {
        const std::size_t distance = ((value >> (8 - factor)) << 8) + c + 1;
        copy_back(out, distance, length + 3, want);
        state = LITERAL;
        break;
      }
    }
  }
  return true;
}

// --- implode ---

namespace {

constexpr int SF_MAX_BITS = 16;

// A Shannon-Fano code, kept as the canonical code whose bits are its complement.
struct sf_code {
  std::array<std::uint16_t, SF_MAX_BITS + 1> count{};  // codes of each length
  std::array<std::uint16_t, 256> symbol{};             // symbols by length, then value
};

// Reads a code of `symbols` lengths, stored as runs of equal lengths; false when the lengths
// do not add up to `symbols` or ask for more codes than there are.
bool read_sf_code(bit_reader& in, unsigned symbols, sf_code& code) {
  std::array<std::uint8_t, 256> lengths{};
  const unsigned runs = in.bits(8) + 1;
  unsigned filled = 0;
  for (unsigned r = 0; r < runs; ++r) {
    const unsigned run = in.bits(8);
    const unsigned times = (run >> 4) + 1, length = (run & 0x0F) + 1;
    if (times > symbols - filled) return false;
    for (unsigned i = 0; i < times; ++i) lengths[filled++] = static_cast<std::uint8_t>(length);
  }
  if (in.past_end || filled != symbols) return false;
  for (unsigned s = 0; s < symbols; ++s) ++code.count[lengths[s]];
  int left = 1;
  for (int length = 1; length <= SF_MAX_BITS; ++length) {
    left = (left << 1) - code.count[length];
    if (left < 0) return false;
  }
  std::array<std::uint16_t, SF_MAX_BITS + 2> offset{};
  for (int length = 1; length <= SF_MAX_BITS; ++length)
    offset[length + 1] = static_cast<std::uint16_t>(offset[length] + code.count[length]);
  for (unsigned s = 0; s < symbols; ++s) code.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  return true;
}

// The next symbol of `code`, or -1 where no code matches.
int read_sf_symbol(bit_reader& in, const sf_code& code) {
  int value = 0, first = 0, index = 0;
  for (int length = 1; length <= SF_MAX_BITS; ++length) {
    value |= static_cast<int>(in.bits(1) ^ 1);
    const int count = code.count[length];
    if (value - first < count) return code.symbol[index + value - first];
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return -1;
}

}  // namespace

bool explode(bytes packed, bool large_window, bool literal_tree, std::size_t want,
             std::vector<std::uint8_t>& out) {
  want += out.size();
  bit_reader in{packed};
  sf_code literals, lengths, distances;
  if (literal_tree && !read_sf_code(in, 256, literals)) return false;
  if (!read_sf_code(in, 64, lengths) || !read_sf_code(in, 64, distances)) return false;
  const int low_distance_bits = large_window ? 7 : 6;
  const std::size_t min_length = literal_tree ? 3 : 2;
  while (out.size() < want) {
    if (in.bits(1) == 1) {
      const int c = literal_tree ? read_sf_symbol(in, literals) : static_cast<int>(in.bits(8));
      if (c < 0 || in.past_end) return false;
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    const unsigned low = in.bits(low_distance_bits);
    const int high = read_sf_symbol(in, distances);
    int length = read_sf_symbol(in, lengths);
    if (high < 0 || length < 0) return false;
    if (length == 63) length += static_cast<int>(in.bits(8));
    if (in.past_end) return false;
    const std::size_t distance = (static_cast<std::size_t>(high) << low_distance_bits | low) + 1;
    copy_back(out, distance, static_cast<std::size_t>(length) + min_length, want);
  }
  return true;
}
