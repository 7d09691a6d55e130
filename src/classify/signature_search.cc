// The signature search: a single-byte scan for the key byte, whole needles compared only there.
#include "classify/signature_search.h"

#include <cstring>

std::uint8_t find_signature(bytes data, std::uint16_t window, const needle_list& needles) {
  if (window == 0 || needles.empty() || data.empty()) return 0;
  // Start positions past the end of the data can hold no needle, so the scan stops there.
  const std::size_t end = std::min<std::size_t>(window, data.size());
  const std::uint8_t key = needles.front().data[0];
  std::size_t position = 0;
  while (position < end) {
    const void* hit = std::memchr(data.data() + position, key, end - position);
    if (hit == nullptr) return 0;
    const auto candidate =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    for (std::size_t k = 0; k < needles.size(); ++k) {
      const needle& n = needles[k];
      // Most candidates fail on the second byte: test it before comparing the whole needle.
      if (n.size >= 2 && (candidate + 1 >= data.size() || data[candidate + 1] != n.data[1])) {
        continue;
      }
      if (matches_at(data, candidate, n.view())) return static_cast<std::uint8_t>(k + 1);
    }
    position = candidate + 1;
  }
  return 0;
}
