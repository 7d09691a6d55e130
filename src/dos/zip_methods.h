// The compression methods of early ZIP archives: shrink, reduce and implode. Each decodes a
// member's packed bytes in memory with tables of fixed size, stopping once `want` bytes came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Appends to `out` the first `want` bytes that the shrunk stream `packed` gives (fewer when it
// ends first); false when the stream is damaged, `out` then holding what came before.
bool unshrink(std::span<const std::uint8_t> packed, std::size_t want, std::vector<std::uint8_t>& out);
// The same for a reduced stream of compression `factor` 1 to 4 (ZIP methods 2 to 5).
bool unreduce(std::span<const std::uint8_t> packed, int factor, std::size_t want,
              std::vector<std::uint8_t>& out);
// The same for an imploded stream: `large_window` for the 8 KiB dictionary (general purpose bit
// 1), `literal_tree` for three trees (bit 2).
bool explode(std::span<const std::uint8_t> packed, bool large_window, bool literal_tree,
             std::size_t want, std::vector<std::uint8_t>& out);
