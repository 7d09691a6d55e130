// The fields of an EXE file's MZ header, read from the head once.
#pragma once

#include <cstdint>
#include <optional>

#include "classify/byte_view.h"

// The header fields the classifier and the announced size use. A word field is set only
// when the head holds both its bytes, but for the two size fields: they read a byte the
// head does not hold as zero, as the announced size has always been worked out.
struct mz_header {
  bool signature = false;                          // "MZ" at 0x00
  std::uint16_t last_page_size = 0;                // 0x02: bytes used in the last page
  std::uint16_t page_count = 0;                    // 0x04: 512-byte pages, the last one counted
  std::optional<std::uint16_t> header_paragraphs;  // 0x08
  std::optional<std::uint16_t> initial_ip;         // 0x14
  std::optional<std::uint16_t> initial_cs;         // 0x16
  std::optional<std::uint16_t> new_header_offset;  // 0x3C: low word of the new header's offset
};

// True when `head` begins with "MZ" or "ZM", the two signatures a DOS loader takes for a program.
inline bool has_program_signature(bytes head) {
  return matches_at(head, 0x00, "MZ") || matches_at(head, 0x00, "ZM");
}

inline mz_header parse_mz_header(bytes head) {
  auto byte_or_zero = [head](std::size_t offset) -> unsigned {
    return offset < head.size() ? head[offset] : 0u;
  };
  mz_header header;
  header.signature = matches_at(head, 0x00, "MZ");
  header.last_page_size = static_cast<std::uint16_t>(byte_or_zero(0x02) | byte_or_zero(0x03) << 8);
  header.page_count = static_cast<std::uint16_t>(byte_or_zero(0x04) | byte_or_zero(0x05) << 8);
  header.header_paragraphs = read_u16le(head, 0x08);
  header.initial_ip = read_u16le(head, 0x14);
  header.initial_cs = read_u16le(head, 0x16);
  header.new_header_offset = read_u16le(head, 0x3C);
  return header;
}
