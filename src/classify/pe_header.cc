// The PE header fields a record gives, read from the head or with one read past it.
#include "classify/pe_header.h"

#include <array>

pe_facts read_pe_facts(const read_ahead_source& file, bytes head) {
  const auto new_header_offset = read_u16le(head, 0x3C);
  if (!new_header_offset) return {};
  std::array<std::uint8_t, PE_FACTS_SPAN> scratch;
  const bytes fields = bytes_up_to(file, head, *new_header_offset + 4u, scratch);
  // Offsets from the machine field, 4 bytes past the signature's start.
  return {.machine = read_u16le(fields, 0),
          .optional_magic = read_u16le(fields, 20),
          .subsystem = read_u16le(fields, 20 + 68)};
}
