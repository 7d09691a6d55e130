// The older coders of the LZH family: LHarc's -lh1- (LZ77 with an adaptive Huffman code) and
// LArc's -lzs- and -lz5- (LZ77 with flag bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/packed_archive.h"

// Each decodes `packed` into `out` (cleared first) until min(`size`, `limit`) bytes have come.
decode_status decode_lh1(std::span<const std::uint8_t> packed, std::uint64_t size,
                         std::size_t limit, std::vector<std::uint8_t>& out);
decode_status decode_lzs(std::span<const std::uint8_t> packed, std::uint64_t size,
                         std::size_t limit, std::vector<std::uint8_t>& out);
decode_status decode_lz5(std::span<const std::uint8_t> packed, std::uint64_t size,
                         std::size_t limit, std::vector<std::uint8_t>& out);

// The adaptive Huffman code of -lh1-: 314 symbols (256 bytes, match lengths 3 to 60), every
// count starting at 1; after each symbol its count goes up and the tree is kept ordered by
// count, and when the root's count reaches 0x8000 all counts are halved and the tree rebuilt.
// Shared with the test encoder, which walks it from a leaf up.
struct lh1_tree {
  static constexpr int SYMBOLS = 314;
  static constexpr int NODES = 2 * SYMBOLS - 1;
  static constexpr int ROOT = NODES - 1;
  std::uint16_t count[NODES + 1];
  std::int16_t parent[NODES + SYMBOLS];  // of nodes, then of symbols at NODES + symbol
  std::int16_t child[NODES];             // the left child (the right is next to it), or NODES + symbol
};
void start_lh1_tree(lh1_tree& tree);
void update_lh1_tree(lh1_tree& tree, int symbol);
