// Fuzz target for the ZIP walker. Input: a flag byte (bit 0: a self-extractor), then the
// archive. Walks every member and decodes those it can.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dos/zip_archive.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool self_extractor = (data[0] & 1) != 0;
  const std::vector<std::uint8_t> archive(data + 1, data + size);
  const byte_source source{[&archive](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> long {
                             if (offset >= archive.size()) return 0;
                             const std::size_t n = std::min<std::size_t>(count, archive.size() - offset);
                             std::memcpy(out, archive.data() + offset, n);
                             return static_cast<long>(n);
                           },
                           archive.size()};
  walk_cursor cursor;
  if (!ZIP_FORMAT.start(source, self_extractor, cursor)) return 0;
  for (;;) {
    const walk_cursor before = cursor;
    packed_member member;
    const member_step step = ZIP_FORMAT.next(source, cursor, member);
    if (step != MEMBER_FOUND) break;
    require(cursor.left < before.left && cursor.next > before.next && cursor.next <= cursor.end,
            "a step of the walk that does not move on");
    if (member.unreadable) {
      require(!member.why.empty(), "an unreadable member without a reason");
      continue;
    }
    const std::uint64_t start = std::min<std::uint64_t>(member.data_offset, archive.size());
    const std::uint64_t length = std::min<std::uint64_t>(member.packed_size, archive.size() - start);
    const std::vector<std::uint8_t> packed(archive.begin() + static_cast<std::ptrdiff_t>(start),
                                           archive.begin() + static_cast<std::ptrdiff_t>(start + length));
    constexpr std::size_t LIMIT = 1 << 16;
    std::vector<std::uint8_t> out;
    const decode_status status = ZIP_FORMAT.decode(member, packed, LIMIT, out);
    require(out.size() <= std::min<std::uint64_t>(member.size, LIMIT), "more bytes than asked for");
    require(status != DECODE_OK || out.size() == std::min<std::uint64_t>(member.size, LIMIT),
            "a member decoded whole with too few bytes");
  }
  return 0;
}
