// The ARJ header walk and its members' decoders.
#include "dos/arj_archive.h"

#include <algorithm>
#include <string>

#include "dos/archive_bytes.h"
#include "dos/archive_crc.h"
#include "dos/lz_huffman.h"

namespace {

constexpr std::uint8_t ARJ_MAGIC_0 = 0x60;
constexpr std::uint8_t ARJ_MAGIC_1 = 0xEA;
constexpr std::size_t ARJ_MAX_BASIC_HEADER = 2600;
constexpr std::size_t ARJ_MIN_FIRST_HEADER = 30;  // the fixed fields up to the name
constexpr int ARJ_MAX_EXTENDED_HEADERS = 16;

// Header flags.
constexpr unsigned ARJ_GARBLED = 0x01;   // encrypted with a password
constexpr unsigned ARJ_VOLUME = 0x04;    // continued in the next volume
constexpr unsigned ARJ_EXTFILE = 0x08;   // continued from the previous volume

// File types.
constexpr std::uint8_t ARJ_BINARY = 0;
constexpr std::uint8_t ARJ_TEXT = 1;
constexpr std::uint8_t ARJ_MAIN_HEADER = 2;

enum header_read : std::uint8_t { HEADER_READ, HEADER_END_MARK, HEADER_BAD };

// The basic header whose signature starts in `bytes` at `at` (wholly inside), if its CRC holds.
bool basic_header_in(std::span<const std::uint8_t> bytes, std::size_t at, std::span<const std::uint8_t>& basic) {
  if (bytes.size() - at < 4 || bytes[at] != ARJ_MAGIC_0 || bytes[at + 1] != ARJ_MAGIC_1) return false;
  const std::size_t size = le_at(bytes, at + 2, 2);
  if (size < ARJ_MIN_FIRST_HEADER || size > ARJ_MAX_BASIC_HEADER) return false;
  if (bytes.size() - at - 4 < size + 4) return false;
  basic = bytes.subspan(at + 4, size);
  if (basic[0] < ARJ_MIN_FIRST_HEADER || basic[0] > size) return false;
  return crc32_ieee(basic) == le_at(bytes, at + 4 + size, 4);
}

// Reads the header at `offset`: its basic header into `basic` and, past its extended headers,
// where its data starts into `end`.
header_read read_header(const byte_source& source, std::uint64_t offset,
                        std::vector<std::uint8_t>& basic, std::uint64_t& end) {
  std::vector<std::uint8_t> head;
  if (!read_exact(source, offset, 4, head)) return HEADER_BAD;
  if (head[0] != ARJ_MAGIC_0 || head[1] != ARJ_MAGIC_1) return HEADER_BAD;
  const std::size_t size = le_at(head, 2, 2);
  if (size == 0) {
    end = offset + 4;
    return HEADER_END_MARK;
  }
  std::vector<std::uint8_t> whole;
  if (size > ARJ_MAX_BASIC_HEADER || !read_exact(source, offset, 4 + size + 4, whole)) return HEADER_BAD;
  std::span<const std::uint8_t> found;
  if (!basic_header_in(whole, 0, found)) return HEADER_BAD;
  basic.assign(found.begin(), found.end());
  std::uint64_t at = offset + 4 + size + 4;
  for (int i = 0;; ++i) {
    if (i == ARJ_MAX_EXTENDED_HEADERS || !read_exact(source, at, 2, head)) return HEADER_BAD;
    const std::size_t extended = le_at(head, 0, 2);
    at += 2;
    if (extended == 0) break;
    std::vector<std::uint8_t> data;
    if (!read_exact(source, at, extended + 4, data)) return HEADER_BAD;
    if (crc32_ieee(std::span(data.data(), extended)) != le_at(data, extended, 4)) return HEADER_BAD;
    at += extended + 4;
  }
  end = at;
  return HEADER_READ;
}

bool is_main_header(std::span<const std::uint8_t> basic) { return basic[6] == ARJ_MAIN_HEADER; }

bool start_arj(const byte_source& source, bool self_extractor, walk_cursor& cursor) {
  std::uint64_t offset = 0;
  if (self_extractor) {
    const auto found = find_in_head(source, ARJ_SFX_SEARCH, 4 + ARJ_MAX_BASIC_HEADER + 4, [](std::span<const std::uint8_t> head, std::size_t at) {
      std::span<const std::uint8_t> basic;
      return basic_header_in(head, at, basic) && is_main_header(basic);
    });
    if (!found) return false;
    offset = *found;
  }
  std::vector<std::uint8_t> basic;
  std::uint64_t end = 0;
  if (read_header(source, offset, basic, end) != HEADER_READ || !is_main_header(basic)) return false;
  cursor = walk_cursor{end, source.size, offset, 0, {}};
  return true;
}

// The NUL-ended text starting at `at` of `basic`, or what is left of it.
std::string text_at(std::span<const std::uint8_t> basic, std::size_t at) {
  std::string text;
  for (; at < basic.size() && basic[at] != 0; ++at) text += static_cast<char>(basic[at]);
  return text;
}

member_step next_arj(const byte_source& source, walk_cursor& cursor, packed_member& member) {
  std::vector<std::uint8_t> basic;
  std::uint64_t end = 0;
  // An archive cut off right after its last member has lost only its end mark.
  if (cursor.next == source.size) return MEMBER_END;
  switch (read_header(source, cursor.next, basic, end)) {
    case HEADER_END_MARK: return MEMBER_END;
    case HEADER_BAD: return MEMBER_BROKEN;
    case HEADER_READ: break;
  }
  if (is_main_header(basic)) return MEMBER_BROKEN;
  member = packed_member{};
  const unsigned flags = basic[4];
  member.method = basic[5];
  member.flags = flags;
  member.regular = basic[6] == ARJ_BINARY || basic[6] == ARJ_TEXT;
  member.packed_size = le_at(basic, 12, 4);  // 12: compressed size
  member.size = le_at(basic, 16, 4);         // 16: original size
  member.crc = le_at(basic, 20, 4);          // 20: CRC-32 of the original
  member.has_crc = true;
  member.path = text_at(basic, basic[0]);  // 0: size of the fixed fields, the name after them
  member.data_offset = end;
  if (flags & ARJ_GARBLED) {
    member.unreadable = true;
    member.why = "encrypted member";
  } else if (flags & (ARJ_VOLUME | ARJ_EXTFILE)) {
    member.unreadable = true;
    member.why = "member continued in another volume";
  } else if (member.method > 4) {
    member.unreadable = true;
    member.why = "compression method " + std::to_string(member.method) + " is not read";
  }
  cursor.next = end + member.packed_size;
  return MEMBER_FOUND;
}

// The value of a code of `start` to `stop` - 1 bits: first as many 1 bits as the field is
// wider than `start` (ended by a 0 below `stop`), then the field, added to the values of the
// narrower fields.
unsigned growing_field(msb_bit_reader& bits, int start, int stop) {
  unsigned base = 0;
  int width = start;
  for (; width < stop && bits.take(1) == 1; ++width) base += 1u << width;
  return base + bits.take(width);
}

decode_status decode_arj(const packed_member& member, std::span<const std::uint8_t> packed,
                         std::size_t limit, std::vector<std::uint8_t>& out) {
  decode_status status = DECODE_DAMAGED;
  if (member.method == 0) {
    status = copy_stored(packed, member.size, limit, out);
  } else if (member.method <= 3) {
    status = decode_lz_huffman(packed, member.size, limit, ARJ_PARAMS, out);
  } else if (member.method == 4) {
    status = decode_arj_method4(packed, member.size, limit, out);
  } else {
    out.clear();
  }
  return checked_crc(status, member, out, [](std::span<const std::uint8_t> bytes) { return crc32_ieee(bytes); });
}

}  // namespace

decode_status decode_arj_method4(std::span<const std::uint8_t> packed, std::uint64_t size,
                                 std::size_t limit, std::vector<std::uint8_t>& out) {
  const std::size_t want = start_output(out, size, limit);
  msb_bit_reader bits(packed);
  while (out.size() < want) {
    const unsigned length = growing_field(bits, 0, 7);
    if (length == 0) {
      out.push_back(static_cast<std::uint8_t>(bits.take(8)));
    } else {
      const unsigned distance = growing_field(bits, 9, 13);
      copy_match(out, distance, length + 2, want, 0);
    }
    if (bits.past_end()) return DECODE_DAMAGED;
  }
  return DECODE_OK;
}

const packed_format ARJ_FORMAT = {"ARJ", start_arj, next_arj, decode_arj};
