// The facts of a PE header that a file's record gives: machine, word size, subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "classify/byte_view.h"
#include "classify/exe_classifier.h"

// The fields past the "PE\0\0" signature at new-header offset o; each is set only when both
// its bytes were there.
struct pe_facts {
  std::optional<std::uint16_t> machine;         // o + 4: the file header's machine
  std::optional<std::uint16_t> optional_magic;  // o + 24: 0x10B for PE32, 0x20B for PE32+
  std::optional<std::uint16_t> subsystem;       // o + 24 + 68, the same place in both forms
};

// From the first field to the end of the last: the most read_pe_facts reads from the file.
inline constexpr std::size_t PE_FACTS_SPAN = 24 + 68 + 2 - 4;

// The PE facts of an EXE file whose head is `head` and whose new header the classifier found
// to be PE, at the offset of word 0x3C. Taken from the head when it holds them all, else from
// one read of PE_FACTS_SPAN bytes from `file`.
pe_facts read_pe_facts(const read_ahead_source& file, bytes head);
