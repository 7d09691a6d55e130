// Crafted file heads, zero everywhere but the bytes EXID looks at: for the classifier tests,
// the end-to-end tests and the example tree alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classify/byte_view.h"
#include "classify/signature_search.h"

// The MZ header fields the classifiers read; zero unless set.
struct mz_fields {
  std::uint16_t header_paragraphs = 0;  // 0x08
  std::uint16_t checksum = 0;           // 0x12
  std::uint16_t initial_ip = 0;         // 0x14
  std::uint16_t initial_cs = 0;         // 0x16
  std::uint16_t relocation_offset = 0;  // 0x18
};

// Builds a file head byte by byte; zero-filled wherever nothing was put.
struct head_builder {
  std::vector<std::uint8_t> data;

  // Puts `raw` at `offset`, growing the head as needed.
  head_builder& put(std::size_t offset, std::string_view raw) {
    if (data.size() < offset + raw.size()) data.resize(offset + raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      data[offset + i] = static_cast<std::uint8_t>(raw[i]);
    }
    return *this;
  }
  // The same for a string literal, zero bytes within it included.
  template <std::size_t N>
  head_builder& put(std::size_t offset, const char (&raw)[N]) {
    return put(offset, std::string_view(raw, N - 1));
  }
  // Puts the bytes of `signature` at `offset`.
  head_builder& put(std::size_t offset, const needle& signature) {
    const bytes raw = signature.view();
    return put(offset, std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }
  head_builder& put_u16le(std::size_t offset, std::uint16_t value) {
    const char raw[] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    return put(offset, std::string_view(raw, 2));
  }
  // Cuts or zero-pads the head to `size` bytes.
  head_builder& cut(std::size_t size) {
    data.resize(size);
    return *this;
  }
  // "MZ" and `fields`, zero-padded to the 0x1C bytes of a formatted header.
  head_builder& mz(const mz_fields& fields = {}) {
    if (data.size() < 0x1C) data.resize(0x1C);
    put(0x00, "MZ");
    put_u16le(0x08, fields.header_paragraphs);
    put_u16le(0x12, fields.checksum);
    put_u16le(0x14, fields.initial_ip);
    put_u16le(0x16, fields.initial_cs);
    return put_u16le(0x18, fields.relocation_offset);
  }
  // The MZ page fields at 0x02 and 0x04 announce `size` bytes as the file's length.
  head_builder& announce(std::uint32_t size) {
    put_u16le(0x02, static_cast<std::uint16_t>(size % 512));
    return put_u16le(0x04, static_cast<std::uint16_t>((size + 511) / 512));
  }
  // A near jump (E9) at 0x20 with `displacement`.
  head_builder& jump_at_0x20(std::uint16_t displacement) {
    put(0x20, "\xE9");
    return put_u16le(0x21, displacement);
  }
  // `offset` as the new-header offset at 0x3C.
  head_builder& new_header_at(std::uint16_t offset) { return put_u16le(0x3C, offset); }
  bytes view() const { return data; }
  std::string str() const { return std::string(data.begin(), data.end()); }
};

// An EXE of `size` bytes whose header (two paragraphs) announces exactly that length.
inline head_builder exe(std::size_t size) {
  head_builder file;
  file.put(0x00, "MZ").cut(size).announce(static_cast<std::uint32_t>(size));
  return file.put_u16le(0x08, 2);
}

// A COM image of `size` bytes that ends the program at once (mov ax,4C00h; int 21h).
inline head_builder com(std::size_t size) {
  return head_builder().cut(size).put(0, "\xB8\x00\x4C\xCD\x21");
}
