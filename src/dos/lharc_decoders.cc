// LHarc's -lh1- and LArc's -lzs- and -lz5- decoders.
#include "dos/lharc_decoders.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dos/archive_bytes.h"
#include "dos/lz_huffman.h"

namespace {

constexpr std::uint16_t LH1_MAX_COUNT = 0x8000;

// Halves every symbol's count (rounding up) and builds the tree again from the leaves.
void rebuild_lh1_tree(lh1_tree& tree) {
  constexpr int NODES = lh1_tree::NODES;
  int leaves = 0;
  for (int i = 0; i < NODES; ++i) {
    if (tree.child[i] >= NODES) {
      tree.count[leaves] = static_cast<std::uint16_t>((tree.count[i] + 1) / 2);
      tree.child[leaves] = tree.child[i];
      ++leaves;
    }
  }
  for (int i = 0, j = lh1_tree::SYMBOLS; j < NODES; i += 2, ++j) {
    const std::uint16_t sum = static_cast<std::uint16_t>(tree.count[i] + tree.count[i + 1]);
    int k = j - 1;
    while (sum < tree.count[k]) --k;
    ++k;
    std::memmove(&tree.count[k + 1], &tree.count[k], sizeof tree.count[0] * (j - k));
    tree.count[k] = sum;
    std::memmove(&tree.child[k + 1], &tree.child[k], sizeof tree.child[0] * (j - k));
    tree.child[k] = static_cast<std::int16_t>(i);
  }
  for (int i = 0; i < NODES; ++i) {
    const int k = tree.child[i];
    tree.parent[k] = static_cast<std::int16_t>(i);
    if (k < NODES) tree.parent[k + 1] = static_cast<std::int16_t>(i);
  }
}

constexpr std::size_t LZS_WINDOW = 2048;
constexpr std::size_t LZ5_WINDOW = 4096;

// -lz5- starts its window with runs of every byte value so that a run can be matched at once:
// 13 of each byte value, the values rising, the values falling, 128 zeros and 128 blanks.
std::array<std::uint8_t, LZ5_WINDOW> lz5_start_window() {
  std::array<std::uint8_t, LZ5_WINDOW> window{};
  std::size_t at = 0;
  for (unsigned value = 0; value < 256; ++value) {
    for (int i = 0; i < 13; ++i) window[at++] = static_cast<std::uint8_t>(value);
  }
  for (unsigned value = 0; value < 256; ++value) window[at++] = static_cast<std::uint8_t>(value);
  for (unsigned value = 0; value < 256; ++value) window[at++] = static_cast<std::uint8_t>(255 - value);
  for (int i = 0; i < 128; ++i) window[at++] = 0;
  while (at < LZ5_WINDOW) window[at++] = ' ';
  return window;
}

// Copies `length` bytes from the absolute place `from` of the ring `window` to `out` and to
// the ring at `at`, stopping at `want` bytes.
template <std::size_t N>
void copy_in_ring(std::array<std::uint8_t, N>& window, std::size_t& at, std::size_t from,
                  std::size_t length, std::size_t want, std::vector<std::uint8_t>& out) {
  for (; length > 0 && out.size() < want; --length) {
    const std::uint8_t byte = window[from++ % N];
    out.push_back(byte);
    window[at++ % N] = byte;
  }
}

}  // namespace

void start_lh1_tree(lh1_tree& tree) {
  constexpr int NODES = lh1_tree::NODES;
  for (int i = 0; i < lh1_tree::SYMBOLS; ++i) {
    tree.count[i] = 1;
    tree.child[i] = static_cast<std::int16_t>(i + NODES);
    tree.parent[i + NODES] = static_cast<std::int16_t>(i);
  }
  for (int i = 0, j = lh1_tree::SYMBOLS; j <= lh1_tree::ROOT; i += 2, ++j) {
    tree.count[j] = static_cast<std::uint16_t>(tree.count[i] + tree.count[i + 1]);
    tree.child[j] = static_cast<std::int16_t>(i);
    tree.parent[i] = tree.parent[i + 1] = static_cast<std::int16_t>(j);
  }
  tree.count[NODES] = 0xFFFF;  // a guard above every count, ending the search for a place
  tree.parent[lh1_tree::ROOT] = 0;
}

void update_lh1_tree(lh1_tree& tree, int symbol) {
  constexpr int NODES = lh1_tree::NODES;
  if (tree.count[lh1_tree::ROOT] == LH1_MAX_COUNT) rebuild_lh1_tree(tree);
  int node = tree.parent[symbol + NODES];
  do {
    const std::uint16_t count = ++tree.count[node];
    // Keep the counts in order: swap the node with the last one of a lower count.
    if (count > tree.count[node + 1]) {
      int swap = node + 1;
      while (count > tree.count[swap + 1]) ++swap;
      tree.count[node] = tree.count[swap];
      tree.count[swap] = count;
      const int a = tree.child[node];
      tree.parent[a] = static_cast<std::int16_t>(swap);
      if (a < NODES) tree.parent[a + 1] = static_cast<std::int16_t>(swap);
      const int b = tree.child[swap];
      tree.child[swap] = static_cast<std::int16_t>(a);
      tree.parent[b] = static_cast<std::int16_t>(node);
      if (b < NODES) tree.parent[b + 1] = static_cast<std::int16_t>(node);
      tree.child[node] = static_cast<std::int16_t>(b);
      node = swap;
    }
    node = tree.parent[node];
  } while (node != 0);
}

decode_status decode_lh1(std::span<const std::uint8_t> packed, std::uint64_t size,
                         std::size_t limit, std::vector<std::uint8_t>& out) {
  // The upper 6 bits of a match's distance have a fixed code of 3 to 8 bits, the lower 6 bits
  // follow as they are.
  static const huffman_code position_code = [] {
    std::array<std::uint8_t, 64> lengths{};
    const int per_length[] = {1, 3, 8, 12, 24, 16};  // codes of 3, 4, ... 8 bits
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
      for (int n = 0; n < per_length[i]; ++n) lengths[at++] = static_cast<std::uint8_t>(3 + i);
    }
    huffman_code code;
    build_huffman_code(code, lengths);
    return code;
  }();
  const std::size_t want = start_output(out, size, limit);
  msb_bit_reader bits(packed);
  lh1_tree tree;
  start_lh1_tree(tree);
  while (out.size() < want) {
    int node = tree.child[lh1_tree::ROOT];
    while (node < lh1_tree::NODES) node = tree.child[node + static_cast<int>(bits.take(1))];
    const int symbol = node - lh1_tree::NODES;
    update_lh1_tree(tree, symbol);
    if (symbol < 256) {
      out.push_back(static_cast<std::uint8_t>(symbol));
    } else {
      const unsigned upper = decode_huffman(position_code, bits);
      const std::size_t distance = upper << 6 | bits.take(6);
      copy_match(out, distance, static_cast<std::size_t>(symbol - 256 + 3), want, ' ');
    }
    if (bits.past_end()) return DECODE_DAMAGED;
  }
  return DECODE_OK;
}

decode_status decode_lzs(std::span<const std::uint8_t> packed, std::uint64_t size,
                         std::size_t limit, std::vector<std::uint8_t>& out) {
  const std::size_t want = start_output(out, size, limit);
  // A 1 bit and a literal byte, or a 0 bit, an 11-bit place in the window and a 4-bit length
  // (2 to 17). The window starts as blanks, the first byte written at 2048 - 17.
  msb_bit_reader bits(packed);
  std::array<std::uint8_t, LZS_WINDOW> window;
  window.fill(' ');
  std::size_t at = LZS_WINDOW - 17;
  while (out.size() < want) {
    if (bits.take(1) == 1) {
      const auto byte = static_cast<std::uint8_t>(bits.take(8));
      out.push_back(byte);
      window[at++ % LZS_WINDOW] = byte;
    } else {
      const std::size_t from = bits.take(11);
      copy_in_ring(window, at, from, bits.take(4) + 2, want, out);
    }
    if (bits.past_end()) return DECODE_DAMAGED;
  }
  return DECODE_OK;
}

decode_status decode_lz5(std::span<const std::uint8_t> packed, std::uint64_t size,
                         std::size_t limit, std::vector<std::uint8_t>& out) {
  static const std::array<std::uint8_t, LZ5_WINDOW> start_window = lz5_start_window();
  const std::size_t want = start_output(out, size, limit);
  std::array<std::uint8_t, LZ5_WINDOW> window = start_window;
  std::size_t at = LZ5_WINDOW - 18;
  std::size_t in = 0;
  unsigned flags = 0;  // the flag byte shifted right, with a marker bit above its bits left
  while (out.size() < want) {
    if (flags <= 1) {
      if (in >= packed.size()) return DECODE_DAMAGED;
      flags = packed[in++] | 0x100u;
    }
    // Flag bits are taken from the lowest: 1 for a literal byte, 0 for a match of two bytes,
    // a 12-bit place in the window and a 4-bit length (3 to 18).
    const bool literal = (flags & 1) != 0;
    flags >>= 1;
    if (literal) {
      if (in >= packed.size()) return DECODE_DAMAGED;
      const std::uint8_t byte = packed[in++];
      out.push_back(byte);
      window[at++ % LZ5_WINDOW] = byte;
    } else {
      if (packed.size() - in < 2) return DECODE_DAMAGED;
      const std::size_t from = packed[in] | (packed[in + 1] & 0xF0u) << 4;
      const std::size_t length = (packed[in + 1] & 0x0Fu) + 3;
      in += 2;
      copy_in_ring(window, at, from, length, want, out);
    }
  }
  return DECODE_OK;
}
