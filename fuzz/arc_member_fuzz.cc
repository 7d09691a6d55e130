// Fuzz target for the ARC and PAK member decoders. Input: the method (byte 0, taken modulo 11,
// plus 1), the member's size (bytes 1 to 3, little-endian), then the packed data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/arc_decoders.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  packed_member member;
  member.method = data[0] % 11 + 1;
  member.size = data[1] | data[2] << 8 | data[3] << 16;
  const std::vector<std::uint8_t> packed(data + 4, data + size);  // exactly the bytes given
  constexpr std::size_t LIMIT = 1 << 16;

  std::vector<std::uint8_t> whole;
  const decode_status status = decode_arc_member(member, packed, LIMIT, whole);
  const std::size_t want = member.size < LIMIT ? member.size : LIMIT;
  require(whole.size() <= want, "more bytes than the size or the limit");
  require(status != DECODE_OK || whole.size() == want, "a whole member short of its size");

  // A lower limit gives the same first bytes, whole, however the stream goes on after them.
  for (const std::size_t limit : {whole.size(), whole.size() / 2}) {
    std::vector<std::uint8_t> part;
    const decode_status part_status = decode_arc_member(member, packed, limit, part);
    require(part_status == DECODE_OK, "damage found before the bytes that came before it");
    require(part.size() == limit, "not the bytes up to the limit");
    require(std::equal(part.begin(), part.end(), whole.begin()), "other bytes under a lower limit");
  }
  return 0;
}
