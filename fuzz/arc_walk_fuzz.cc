// Fuzz target for the ARC and PAK header chain. Input: a flag byte (bit 0: search after a
// self-extractor's stub), then the file. Each member found is decoded up to 64 KiB.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dos/arc_archive.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool self_extractor = (data[0] & 1) != 0;
  const std::vector<std::uint8_t> file(data + 1, data + size);
  byte_source source;
  source.size = file.size();
  source.read_at = [&file](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> long {
    require(offset < file.size() && count <= file.size() - offset, "a read past the file");
    std::memcpy(out, file.data() + offset, count);
    return static_cast<long>(count);
  };

  walk_cursor cursor;
  if (!ARC_FORMAT.start(source, self_extractor, cursor)) return 0;
  require(cursor.next < file.size() || file.empty(), "a chain starting past the file");
  packed_member member;
  for (;;) {
    const std::uint64_t before = cursor.next;
    if (ARC_FORMAT.next(source, cursor, member) != MEMBER_FOUND) break;
    require(cursor.next > before, "a step that does not move on");
    require(member.path.size() <= 160, "a path longer than the folders allow");
    if (!member.regular || member.unreadable) continue;
    require(member.data_offset + member.packed_size <= file.size(), "member data past the file");
    const std::span<const std::uint8_t> packed(file.data() + member.data_offset, member.packed_size);
    std::vector<std::uint8_t> out;
    ARC_FORMAT.decode(member, packed, 1 << 16, out);
    require(out.size() <= (1 << 16) && out.size() <= member.size, "more bytes than allowed");
  }
  return 0;
}
