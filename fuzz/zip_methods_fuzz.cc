// Fuzz target for the shrink, reduce and implode decoders. Input: a byte choosing the method
// (shrink, reduce factors 1 to 4, implode with 4 or 8 KiB and two or three trees), the limit
// (little-endian word), then the packed stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/zip_methods.h"
#include "fuzz_checks.h"

namespace {

bool decode(unsigned method, std::span<const std::uint8_t> packed, std::size_t want,
            std::vector<std::uint8_t>& out) {
  if (method == 0) return unshrink(packed, want, out);
  if (method <= 4) return unreduce(packed, static_cast<int>(method), want, out);
  const unsigned variant = method - 5;
  return explode(packed, (variant & 1) != 0, (variant & 2) != 0, want, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned method = data[0] % 9;
  const std::size_t want = data[1] | data[2] << 8;
  // The stream in a buffer of its own size, so that a read past it is caught.
  const std::vector<std::uint8_t> packed(data + 3, data + size);

  std::vector<std::uint8_t> out;
  const bool whole = decode(method, packed, want, out);
  require(out.size() <= want, "more bytes than asked for");
  require(!whole || out.size() == want, "a stream read whole that gave too few bytes");

  // A smaller limit gives the same first bytes, and goes as far or fails no later.
  std::vector<std::uint8_t> part;
  const bool part_whole = decode(method, packed, want / 2, part);
  require(part.size() <= want / 2, "more bytes than asked for");
  require(std::equal(part.begin(), part.end(), out.begin(), out.begin() + std::min(out.size(), part.size())),
          "other bytes under a smaller limit");
  require(!whole || part_whole, "a stream damaged under a smaller limit only");
  return 0;
}
