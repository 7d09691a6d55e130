// The LZH header walk and its members' decoders.
#include "dos/lzh_archive.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/archive_bytes.h"
#include "dos/archive_crc.h"
#include "dos/lharc_decoders.h"
#include "dos/lz_huffman.h"

namespace {

// Method ids (at offset 2 of every header level) and their numbers; the first match wins.
constexpr struct {
  std::string_view id;
  lzh_method method;
} LZH_METHODS[] = {
    {"-lh0-", LZH_STORED}, {"-lz4-", LZH_STORED}, {"-lh1-", LZH_LH1}, {"-lh4-", LZH_LH4},
    {"-lh5-", LZH_LH5},    {"-lh6-", LZH_LH6},    {"-lh7-", LZH_LH7}, {"-lzs-", LZH_LZS},
    {"-lz5-", LZH_LZ5},    {"-lhd-", LZH_DIRECTORY},
};

constexpr std::size_t LZH_MIN_HEADER = 22;  // level 0 and 1: the fixed fields before the name
constexpr std::size_t LZH_LEVEL2_FIXED = 26;
constexpr int LZH_MAX_EXTENDED_HEADERS = 64;

// Extended header types.
constexpr std::uint8_t LZH_EXT_NAME = 0x01;
constexpr std::uint8_t LZH_EXT_DIRECTORY = 0x02;

// True when `id` looks like a method id: "-", three letters or digits and "-", as the LZH
// archivers (and PMarc, with its -pm?-) write them.
bool is_method_id(std::span<const std::uint8_t> id) {
  auto letter_or_digit = [](std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
  return id.size() == 5 && id[0] == '-' && id[4] == '-' && letter_or_digit(id[1]) && letter_or_digit(id[2]) &&
         letter_or_digit(id[3]);
}

lzh_method method_of(std::span<const std::uint8_t> id) {
  const std::string_view text(reinterpret_cast<const char*>(id.data()), id.size());
  for (const auto& entry : LZH_METHODS) {
    if (entry.id == text) return entry.method;
  }
  return LZH_OTHER;
}

// The byte sum of the level 0 and 1 header bytes after the first two.
std::uint8_t header_sum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t byte : bytes) sum += byte;
  return static_cast<std::uint8_t>(sum);
}

// True when a level 0 or 1 header with a right checksum, or a level 2 header, starts at `at`
// of `bytes`, all its fixed fields inside.
bool header_in(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (bytes.size() - at < LZH_MIN_HEADER || !is_method_id(bytes.subspan(at + 2, 5))) return false;
  const std::uint8_t level = bytes[at + 20];
  if (level == 2) {
    // No checksum here: the first extended header must fit in the header's size.
    if (bytes.size() - at < LZH_LEVEL2_FIXED) return false;
    const std::size_t size = le_at(bytes, at, 2);
    const std::size_t extended = le_at(bytes, at + 24, 2);
    return size >= LZH_LEVEL2_FIXED && (extended == 0 || (extended >= 3 && LZH_LEVEL2_FIXED + extended <= size));
  }
  const std::size_t size = bytes[at];
  if (level > 1 || size + 2 < LZH_MIN_HEADER + bytes[at + 21] || bytes.size() - at < size + 2) return false;
  return header_sum(bytes.subspan(at + 2, size)) == bytes[at + 1];
}

enum header_read : std::uint8_t { HEADER_READ, HEADER_END_MARK, HEADER_BAD };

// Reads the extended headers from `at`, the first of `size` bytes, into `member`'s name and
// directory; `total` gets the bytes they take.
bool read_extended(const byte_source& source, std::uint64_t at, std::size_t size, std::string& name,
                   std::string& directory, std::uint64_t& total) {
  total = 0;
  std::vector<std::uint8_t> header;
  for (int i = 0; size != 0; ++i) {
    if (i == LZH_MAX_EXTENDED_HEADERS || size < 3 || !read_exact(source, at, size, header)) return false;
    const std::string_view data(reinterpret_cast<const char*>(header.data()) + 1, size - 3);
    if (header[0] == LZH_EXT_NAME) name = data;
    if (header[0] == LZH_EXT_DIRECTORY) directory = data;
    total += size;
    at += size;
    size = le_at(header, size - 2, 2);
  }
  return true;
}

// Reads the header at `offset` into `member` and sets `next` to the header after its data.
header_read read_header(const byte_source& source, std::uint64_t offset, packed_member& member,
                        std::uint64_t& next) {
  std::vector<std::uint8_t> head;
  if (!read_exact(source, offset, 1, head)) return HEADER_BAD;
  if (head[0] == 0) return HEADER_END_MARK;
  if (!read_exact(source, offset, LZH_MIN_HEADER, head) || !is_method_id(std::span(head).subspan(2, 5))) {
    return HEADER_BAD;
  }
  member = packed_member{};
  member.method = method_of(std::span(head).subspan(2, 5));
  member.regular = member.method != LZH_DIRECTORY;
  member.packed_size = le_at(head, 7, 4);  // 7: packed size (level 1: with the extended headers)
  member.size = le_at(head, 11, 4);        // 11: original size
  member.has_crc = true;
  std::string name;
  std::string directory;
  const std::uint8_t level = head[20];  // 20: header level
  if (level == 0 || level == 1) {
    const std::size_t size = head[0];  // 0: header size after the first two bytes
    std::vector<std::uint8_t> header;
    if (!read_exact(source, offset, size + 2, header) || !header_in(header, 0)) return HEADER_BAD;
    const std::size_t name_length = header[21];
    name.assign(reinterpret_cast<const char*>(header.data()) + 22, name_length);
    if (size + 2 < LZH_MIN_HEADER + name_length + 2) return HEADER_BAD;
    member.crc = le_at(header, 22 + name_length, 2);
    std::uint64_t extended = 0;
    if (level == 1) {
      if (size + 2 < LZH_MIN_HEADER + name_length + 5 ||
          !read_extended(source, offset + size + 2, le_at(header, size, 2), name, directory, extended) ||
          extended > member.packed_size) {
        return HEADER_BAD;
      }
      member.packed_size -= extended;
    }
    member.data_offset = offset + size + 2 + extended;
  } else if (level == 2) {
    if (!read_exact(source, offset, LZH_LEVEL2_FIXED, head)) return HEADER_BAD;
    const std::size_t size = le_at(head, 0, 2);  // 0: the whole header's size
    member.crc = le_at(head, 21, 2);
    std::uint64_t extended = 0;
    if (size < LZH_LEVEL2_FIXED ||
        !read_extended(source, offset + LZH_LEVEL2_FIXED, le_at(head, 24, 2), name, directory, extended) ||
        LZH_LEVEL2_FIXED + extended > size) {
      return HEADER_BAD;
    }
    member.data_offset = offset + size;
  } else {
    return HEADER_BAD;
  }
  // Directory names are kept with 0xFF between their parts.
  std::replace(directory.begin(), directory.end(), '\xFF', '\\');
  if (!directory.empty() && directory.back() != '\\') directory += '\\';
  member.path = directory + name;
  if (member.method == LZH_OTHER) {
    member.unreadable = true;
    member.why = "compression method " + std::string(reinterpret_cast<const char*>(head.data()) + 2, 5) + " is not read";
  }
  next = member.data_offset + member.packed_size;
  return HEADER_READ;
}

// The methods the general archive library does not read (it reads -lh0-, -lz4-, -lh5- to -lh7-).
bool needs_own_reader(int method) {
  return method == LZH_LH1 || method == LZH_LH4 || method == LZH_LZS || method == LZH_LZ5;
}

bool start_lzh(const byte_source& source, bool self_extractor, walk_cursor& cursor) {
  std::uint64_t offset = 0;
  if (self_extractor) {
    const auto found = find_in_head(source, LZH_SFX_SEARCH, 2 + 255, header_in);
    if (!found) return false;
    offset = *found;
  }
  // Walk the headers once: the archive is taken only for a member the library cannot read.
  packed_member member;
  bool needed = false;
  std::uint64_t at = offset;
  std::uint64_t next = 0;
  bool first = true;
  while (at < source.size) {
    const header_read read = read_header(source, at, member, next);
    if (read != HEADER_READ) {
      if (first) return false;
      break;
    }
    first = false;
    needed = needed || needs_own_reader(member.method);
    at = next;
  }
  if (first || !needed) return false;
  cursor = walk_cursor{offset, source.size, offset, 0, {}};
  return true;
}

member_step next_lzh(const byte_source& source, walk_cursor& cursor, packed_member& member) {
  if (cursor.next >= source.size) return MEMBER_END;
  std::uint64_t next = 0;
  switch (read_header(source, cursor.next, member, next)) {
    case HEADER_END_MARK: return MEMBER_END;
    case HEADER_BAD: return MEMBER_BROKEN;
    case HEADER_READ: break;
  }
  cursor.next = next;
  return MEMBER_FOUND;
}

decode_status decode_lzh(const packed_member& member, std::span<const std::uint8_t> packed,
                         std::size_t limit, std::vector<std::uint8_t>& out) {
  decode_status status = DECODE_DAMAGED;
  switch (member.method) {
    case LZH_STORED: status = copy_stored(packed, member.size, limit, out); break;
    case LZH_LH1: status = decode_lh1(packed, member.size, limit, out); break;
    case LZH_LH4: status = decode_lz_huffman(packed, member.size, limit, LH4_PARAMS, out); break;
    case LZH_LH5: status = decode_lz_huffman(packed, member.size, limit, LH5_PARAMS, out); break;
    case LZH_LH6: status = decode_lz_huffman(packed, member.size, limit, LH6_PARAMS, out); break;
    case LZH_LH7: status = decode_lz_huffman(packed, member.size, limit, LH7_PARAMS, out); break;
    case LZH_LZS: status = decode_lzs(packed, member.size, limit, out); break;
    case LZH_LZ5: status = decode_lz5(packed, member.size, limit, out); break;
    default: out.clear(); break;
  }
  return checked_crc(status, member, out, [](std::span<const std::uint8_t> bytes) { return crc16_arc(bytes); });
}

}  // namespace

const packed_format LZH_FORMAT = {"LZH", start_lzh, next_lzh, decode_lzh};
