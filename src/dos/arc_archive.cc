// The ARC and PAK header chain: 0x1A, a method byte, a 13-byte name, the packed size, the DOS
// date and time, a CRC-16 and (but for method 1) the original size, all little-endian; a
// method byte of 0 ends the chain. PAK's folders open with method 30 and close with 31.
#include "dos/arc_archive.h"

#include <algorithm>
#include <vector>

#include "dos/arc_decoders.h"

namespace {

using bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t HEADER_MARK = 0x1A;
constexpr std::size_t LONGEST_HEADER = 29;
constexpr std::size_t NAME_FIELD = 13;
// Folders nest no deeper than a DOS path is long.
constexpr std::size_t FOLDER_LIMIT = 128;

std::uint32_t u32le(bytes data, std::size_t offset) {
  return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 |
         static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

bool is_member_method(int method) {
  return (method >= ARC_STORED_OLD && method <= ARC_DISTILLED) || method == ARC_FOLDER;
}

// Reads up to `size` bytes at `offset`; nothing on a read error.
std::optional<std::vector<std::uint8_t>> read_some(const byte_source& source,
                                                    std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> data;
  if (offset >= source.size) return data;
  data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size - offset)));
  const long got = source.read_at(offset, data.data(), data.size());
  if (got < 0) return std::nullopt;
  data.resize(static_cast<std::size_t>(got));
  return data;
}

// A name as the packers wrote them: at least one byte, no control bytes, the zero within the field.
bool plausible_name(bytes field) {
  if (field.size() < NAME_FIELD || field[0] == 0) return false;
  for (std::size_t i = 0; i < NAME_FIELD; ++i) {
    if (field[i] == 0) return true;
    if (field[i] < 0x20) return false;
  }
  return false;
}

// True when `at` in `data` (the source's bytes from `data_start`) holds a member header whose
// data ends inside the source and is followed there by another header or the source's end.
bool confirmed_header(const byte_source& source, bytes data, std::size_t at,
                      std::uint64_t data_start) {
  const bytes head = data.subspan(at);
  const auto header = parse_arc_header(head);
  if (!header || !is_member_method(header->method) || !plausible_name(head.subspan(2))) {
    return false;
  }
  // A folder's members follow its header.
  const std::uint64_t data_size = header->method == ARC_FOLDER ? 0 : header->packed_size;
  const std::uint64_t after = data_start + at + header->length + data_size;
  if (after >= source.size) return after == source.size;
  const auto next = read_some(source, after, 2);
  if (!next || next->empty() || (*next)[0] != HEADER_MARK) return false;
  if (next->size() < 2) return true;  // the file is cut after the mark
  return (*next)[1] < 0x80;  // a DOS member of any method, or an end marker
}

// The end of the program image an MZ header gives, or 0 without one.
std::uint64_t stub_end(bytes head) {
  if (head.size() < 6 || !((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))) {
    return 0;
  }
  const unsigned last_page = head[2] | head[3] << 8;
  const unsigned pages = head[4] | head[5] << 8;
  const std::uint64_t image = std::uint64_t{pages} * 512;
  if (last_page == 0 || last_page >= 512 || image < 512) return image;
  return image - 512 + last_page;
}

// The first confirmed header in [from, to) of the source, if any.
std::optional<std::uint64_t> search_headers(const byte_source& source, std::uint64_t from,
                                            std::uint64_t to) {
  if (from >= to) return std::nullopt;
  // A header starting at the stretch's last byte is read whole too.
  const auto data = read_some(source, from, static_cast<std::size_t>(to - from) + LONGEST_HEADER);
  if (!data) return std::nullopt;
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, data->size()));
  for (std::size_t at = 0; at < end; ++at) {
    if ((*data)[at] == HEADER_MARK && confirmed_header(source, *data, at, from)) return from + at;
  }
  return std::nullopt;
}

bool arc_start(const byte_source& source, bool self_extractor, walk_cursor& cursor) {
  const auto head = read_some(source, 0, 6);
  if (!head || head->empty()) return false;
  std::optional<std::uint64_t> first;
  if (head->size() >= 2 && (*head)[0] == HEADER_MARK && (*head)[1] == ARC_END) {
    first = 0;  // an archive with no members
  } else {
    first = search_headers(source, 0, 1);
  }
  if (!first && self_extractor) {
    const std::uint64_t stub = std::min(stub_end(*head), source.size);
    first = search_headers(source, stub, std::min(source.size, stub + ARC_SEARCH_SPAN));
    if (!first && stub > 0) {
      first = search_headers(source, stub - std::min<std::uint64_t>(stub, ARC_SEARCH_SPAN), stub);
    }
  }
  if (!first) return false;
  cursor = walk_cursor{};
  cursor.next = *first;
  cursor.base = *first;
  cursor.end = source.size;
  return true;
}

member_step arc_next(const byte_source& source, walk_cursor& cursor, packed_member& member) {
  // Each turn of the loop passes over one folder's end marker.
  for (;;) {
    if (cursor.next >= cursor.end) return MEMBER_END;  // no end marker: the file ends the chain
    const auto head = read_some(source, cursor.next, LONGEST_HEADER);
    if (!head) return MEMBER_BROKEN;
    const auto header = parse_arc_header(*head);
    if (!header) return MEMBER_BROKEN;
    if (header->method == ARC_END) return MEMBER_END;
    cursor.next += header->length;
    if (header->method == ARC_FOLDER_END) {
      if (!cursor.folder.empty()) cursor.folder.pop_back();
      const std::size_t cut = cursor.folder.find_last_of('/');
      cursor.folder.resize(cut == std::string::npos ? 0 : cut + 1);
      continue;
    }
    member = packed_member{};
    member.path = cursor.folder + header->name;
    member.method = header->method;
    if (header->method == ARC_FOLDER) {
      // The folder's members follow its header, up to its end marker.
      if (cursor.folder.size() + header->name.size() + 1 > FOLDER_LIMIT) return MEMBER_BROKEN;
      member.regular = false;
      cursor.folder += header->name + "/";
      return MEMBER_FOUND;
    }
    member.size = header->size;
    member.data_offset = cursor.next;
    member.packed_size = header->packed_size;
    cursor.next += header->packed_size;
    if (!is_member_method(header->method)) {
      member.unreadable = true;
      member.why = "compression method " + std::to_string(header->method) + " is not read";
    } else if (cursor.next > cursor.end) {
      member.unreadable = true;
      member.why = "member data cut short";
    }
    return MEMBER_FOUND;
  }
}

}  // namespace

std::optional<arc_header> parse_arc_header(std::span<const std::uint8_t> head) {
  if (head.size() < 2 || head[0] != HEADER_MARK) return std::nullopt;
  arc_header header;
  header.method = head[1];
  if (header.method == ARC_END || header.method == ARC_FOLDER_END) {
    header.length = 2;
    return header;
  }
  // Archimedes members (method bit 7) are not DOS ones and have a longer header.
  if (header.method >= 0x80) return std::nullopt;
  header.length = header.method == ARC_STORED_OLD ? 25 : LONGEST_HEADER;
  if (head.size() < header.length) return std::nullopt;
  std::size_t name_length = 0;
  while (name_length < NAME_FIELD && head[2 + name_length] != 0) ++name_length;
  header.name.assign(head.begin() + 2, head.begin() + 2 + static_cast<std::ptrdiff_t>(name_length));
  header.packed_size = u32le(head, 0x0F);
  header.size = header.method == ARC_STORED_OLD ? header.packed_size : u32le(head, 0x19);
  return header;
}

const packed_format ARC_FORMAT = {"ARC", arc_start, arc_next, decode_arc_member};
