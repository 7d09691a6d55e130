// The ZOO directory walk and its members' decoders.
#include "dos/zoo_archive.h"

#include <algorithm>
#include <array>
#include <string>

#include "dos/archive_bytes.h"
#include "dos/archive_crc.h"
#include "dos/lz_huffman.h"

namespace {

constexpr std::uint32_t ZOO_TAG = 0xFDC4A7DC;
constexpr std::size_t ZOO_TAG_OFFSET = 20;     // in the archive header, after its text
constexpr std::size_t ZOO_ARCHIVE_HEADER = 34;  // up to the version bytes
constexpr std::size_t ZOO_ENTRY = 51;           // a directory entry of type 1
constexpr std::size_t ZOO_ENTRY_2 = 56;         // the fixed part of type 2
constexpr std::size_t ZOO_NAME = 13;            // the 8.3 name field, NUL-ended

// The archive header whose tag is at `tag` of `bytes`: where its first entry is, if the header's
// own check (the start and its negation) holds.
bool archive_header_in(std::span<const std::uint8_t> bytes, std::size_t tag, std::uint32_t& first) {
  if (tag > bytes.size() || bytes.size() - tag < ZOO_ARCHIVE_HEADER - ZOO_TAG_OFFSET) return false;
  if (le_at(bytes, tag, 4) != ZOO_TAG) return false;
  first = le_at(bytes, tag + 4, 4);                 // 24: first directory entry
  const std::uint32_t minus = le_at(bytes, tag + 8, 4);  // 28: its negation
  return static_cast<std::uint32_t>(first + minus) == 0 && first >= ZOO_ARCHIVE_HEADER;
}

bool entry_tag_at(const byte_source& source, std::uint64_t offset) {
  std::vector<std::uint8_t> tag;
  return read_exact(source, offset, 4, tag) && le_at(tag, 0, 4) == ZOO_TAG;
}

bool start_zoo(const byte_source& source, bool self_extractor, walk_cursor& cursor) {
  // Each place tried is where the archive would start; its tag follows 20 bytes of text.
  const auto found = find_in_head(source, self_extractor ? ZOO_SFX_SEARCH : 1, ZOO_ARCHIVE_HEADER,
                                  [&source, &cursor](std::span<const std::uint8_t> head, std::size_t at) {
    std::uint32_t first = 0;
    if (!archive_header_in(head, at + ZOO_TAG_OFFSET, first)) return false;
    // Offsets count from the archive's start; a self-extractor may have made them count from
    // the file's.
    for (std::uint64_t base : {std::uint64_t{at}, std::uint64_t{0}}) {
      if (entry_tag_at(source, base + first)) {
        cursor = walk_cursor{first, source.size, base, 0, {}};
        return true;
      }
    }
    return false;
  });
  return found.has_value();
}

// The NUL-ended text in `bytes` from `at`, at most `size` bytes.
std::string text_at(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
  std::string text;
  for (std::size_t i = at; i < at + size && i < bytes.size() && bytes[i] != 0; ++i) text += static_cast<char>(bytes[i]);
  return text;
}

member_step next_zoo(const byte_source& source, walk_cursor& cursor, packed_member& member) {
  std::vector<std::uint8_t> entry;
  for (;;) {
    const std::uint64_t at = cursor.base + cursor.next;
    if (!read_exact(source, at, ZOO_ENTRY, entry) || le_at(entry, 0, 4) != ZOO_TAG) return MEMBER_BROKEN;
    const std::uint32_t next = le_at(entry, 6, 4);  // 6: the next entry; 0 in the closing one
    if (next == 0) return MEMBER_END;
    // Entries follow one another in the file: a pointer back would loop.
    if (next <= cursor.next) return MEMBER_BROKEN;
    cursor.next = next;
    if (entry[30] != 0) continue;  // 30: deleted
    member = packed_member{};
    member.method = entry[5];                             // 5: packing method
    member.data_offset = cursor.base + le_at(entry, 10, 4);  // 10: the member's data
    member.crc = le_at(entry, 18, 2);                     // 18: CRC-16 of the original
    member.has_crc = true;
    member.size = le_at(entry, 20, 4);                    // 20: original size
    member.packed_size = le_at(entry, 24, 4);             // 24: packed size
    std::string name = text_at(entry, 38, ZOO_NAME);      // 38: the 8.3 name
    std::string directory;
    std::vector<std::uint8_t> variable;
    if (entry[4] == 2 && read_exact(source, at + ZOO_ENTRY, ZOO_ENTRY_2 - ZOO_ENTRY, variable)) {
      const std::size_t variable_size = le_at(variable, 0, 2);  // 51: the variable part's size
      if (variable_size >= 2 && read_exact(source, at + ZOO_ENTRY_2, variable_size, variable)) {
        const std::size_t name_length = variable[0];
        const std::size_t directory_length = variable[1];
        if (name_length > 0) name = text_at(variable, 2, name_length);
        directory = text_at(variable, 2 + name_length, directory_length);
      }
    }
    if (!directory.empty() && directory.back() != '/') directory += '/';
    member.path = directory + name;
    if (member.method > 2) {
      member.unreadable = true;
      member.why = "compression method " + std::to_string(member.method) + " is not read";
    }
    return MEMBER_FOUND;
  }
}

decode_status decode_zoo(const packed_member& member, std::span<const std::uint8_t> packed,
                         std::size_t limit, std::vector<std::uint8_t>& out) {
  decode_status status = DECODE_DAMAGED;
  switch (member.method) {
    case 0: status = copy_stored(packed, member.size, limit, out); break;
    case 1: status = decode_zoo_lzw(packed, member.size, limit, out); break;
    case 2: status = decode_lz_huffman(packed, member.size, limit, LH5_PARAMS, out); break;
    default: out.clear(); break;
  }
  return checked_crc(status, member, out, [](std::span<const std::uint8_t> bytes) { return crc16_arc(bytes); });
}

constexpr unsigned LZW_CLEAR = 256;
constexpr unsigned LZW_END = 257;
constexpr unsigned LZW_FIRST = 258;
constexpr int LZW_MAX_BITS = 13;
constexpr unsigned LZW_CODES = 1u << LZW_MAX_BITS;

}  // namespace

decode_status decode_zoo_lzw(std::span<const std::uint8_t> packed, std::uint64_t size,
                             std::size_t limit, std::vector<std::uint8_t>& out) {
  const std::size_t want = start_output(out, size, limit);
  // Each code above 257 is its prefix's code and its last byte.
  std::array<std::uint16_t, LZW_CODES> prefix{};
  std::array<std::uint8_t, LZW_CODES> last{};
  std::array<std::uint8_t, LZW_CODES> stack{};
  const std::uint64_t total_bits = 8 * static_cast<std::uint64_t>(packed.size());
  std::uint64_t bit = 0;
  int width = 9;
  unsigned free_code = LZW_FIRST;
  int previous = -1;  // the code before, none after a clear
  std::uint8_t first_byte = 0;
  while (out.size() < want) {
    if (total_bits - bit < static_cast<unsigned>(width)) return DECODE_DAMAGED;
    // A code spans at most 3 bytes: 13 bits from a bit offset of up to 7.
    const std::size_t at = static_cast<std::size_t>(bit >> 3);
    std::uint32_t window = packed[at];
    if (at + 1 < packed.size()) window |= static_cast<std::uint32_t>(packed[at + 1]) << 8;
    if (at + 2 < packed.size()) window |= static_cast<std::uint32_t>(packed[at + 2]) << 16;
    const unsigned code = window >> (bit & 7) & ((1u << width) - 1);
    bit += static_cast<unsigned>(width);
    if (code == LZW_END) return DECODE_DAMAGED;  // the stream ended before the member's size
    if (code == LZW_CLEAR) {
      width = 9;
      free_code = LZW_FIRST;
      previous = -1;
      continue;
    }
    if (previous < 0 && code > 255) return DECODE_DAMAGED;
    if (code > free_code || (code == free_code && (previous < 0 || free_code == LZW_CODES))) return DECODE_DAMAGED;
    // The code may be the one about to be made: the previous string and its own first byte.
    std::size_t depth = 0;
    unsigned walk = code;
    if (code == free_code) {
      stack[depth++] = first_byte;
      walk = static_cast<unsigned>(previous);
    }
    while (walk > 255) {
      stack[depth++] = last[walk];
      walk = prefix[walk];
    }
    first_byte = static_cast<std::uint8_t>(walk);
    stack[depth++] = first_byte;
    while (depth > 0 && out.size() < want) out.push_back(stack[--depth]);
    if (previous >= 0 && free_code < LZW_CODES) {
      prefix[free_code] = static_cast<std::uint16_t>(previous);
      last[free_code] = first_byte;
      ++free_code;
      if (free_code >= (1u << width) && width < LZW_MAX_BITS) ++width;
    }
    previous = static_cast<int>(code);
  }
  return DECODE_OK;
}

const packed_format ZOO_FORMAT = {"ZOO", start_zoo, next_zoo, decode_zoo};
