// The PE header fields a record gives, read from the head or with one read past it.
#include "classify/pe_header.h"

#include <algorithm>
#include <array>

pe_facts read_pe_facts(const read_ahead_source& file, bytes head) {
  const auto new_header_offset = read_u16le(head, 0x3C);
  if (!new_header_offset) return {};
  const std::size_t from = *new_header_offset + 4u;
  bytes fields;
  if (from < head.size()) fields = head.subspan(from, std::min(head.size() - from, PE_FACTS_SPAN));
  std::array<std::uint8_t, PE_FACTS_SPAN> scratch;
  if (fields.size() < PE_FACTS_SPAN && file.read_at != nullptr) {
    const long got = file.read_at(file.context, from, scratch.data(), scratch.size());
    if (got > 0 && static_cast<std::size_t>(got) > fields.size()) {
      fields = bytes(scratch.data(), static_cast<std::size_t>(got));
    }
  }
  // Offsets from the machine field, 4 bytes past the signature's start.
  return {.machine = read_u16le(fields, 0),
          .optional_magic = read_u16le(fields, 20),
          .subsystem = read_u16le(fields, 20 + 68)};
}
