// A byte source over bytes in memory. Test-only.
#include "dos/memory_source.h"

#include <algorithm>
#include <cstring>

byte_source memory_source(std::span<const std::uint8_t> data) {
  byte_source source;
  source.size = data.size();
  source.read_at = [data](std::uint64_t offset, std::uint8_t* out, std::size_t size) -> long {
    if (offset >= data.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, data.size() - offset));
    std::memcpy(out, data.data() + offset, n);
    return static_cast<long>(n);
  };
  return source;
}
