// Fuzz target of the LZH, ARJ and ZOO header walks and their members' decoders. Input: a flag
// byte (bits 0-1: LZH, ARJ or ZOO; bit 2: look for a self-extractor's archive), then the file.
// Checks that each step moves the walk on, and that a member decoded with a limit gives no more
// than its size and the limit.
#include <cstring>
#include <vector>

#include "dos/arj_archive.h"
#include "dos/lzh_archive.h"
#include "dos/zoo_archive.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const packed_format* const FORMATS[] = {&LZH_FORMAT, &ARJ_FORMAT, &ZOO_FORMAT, &LZH_FORMAT};
  const packed_format& format = *FORMATS[data[0] & 3];
  const bool self_extractor = (data[0] & 4) != 0;
  const std::uint8_t* file = data + 1;
  byte_source source;
  source.size = size - 1;
  source.read_at = [file, &source](std::uint64_t offset, std::uint8_t* out, std::size_t count) -> long {
    if (offset >= source.size) return 0;
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(count, source.size - offset));
    std::memcpy(out, file + offset, got);
    return static_cast<long>(got);
  };
  walk_cursor cursor;
  if (!format.start(source, self_extractor, cursor)) return 0;
  packed_member member;
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> out;
  for (;;) {
    const std::uint64_t before = cursor.next;
    if (format.next(source, cursor, member) != MEMBER_FOUND) break;
    require(cursor.next > before, "a step that does not move the walk on");
    if (member.unreadable) continue;
    const std::uint64_t available =
        member.data_offset < source.size ? std::min(member.packed_size, source.size - member.data_offset) : 0;
    packed.clear();
    if (available > 0) packed.assign(file + member.data_offset, file + member.data_offset + available);
    constexpr std::size_t LIMIT = 1 << 16;
    format.decode(member, packed, LIMIT, out);
    require(out.size() <= LIMIT && out.size() <= member.size, "more bytes than the size or the limit");
  }
  return 0;
}
