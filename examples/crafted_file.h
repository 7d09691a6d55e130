// Crafted file heads: the bytes EXID looks at, zero everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A file's bytes, zero wherever nothing was put.
struct crafted_file {
  std::vector<std::uint8_t> data;

  crafted_file& put(std::size_t offset, std::string_view raw) {
    if (data.size() < offset + raw.size()) data.resize(offset + raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) data[offset + i] = static_cast<std::uint8_t>(raw[i]);
    return *this;
  }
  template <std::size_t N>
  crafted_file& put(std::size_t offset, const char (&raw)[N]) {
    return put(offset, std::string_view(raw, N - 1));  // keeps embedded zero bytes
  }
  crafted_file& put_u16le(std::size_t offset, std::uint16_t value) {
    return put(offset, std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
  }
  crafted_file& size(std::size_t bytes) {
    data.resize(bytes);
    return *this;
  }
  std::string str() const { return std::string(data.begin(), data.end()); }
  // The MZ page fields announce `bytes` as the file's length.
  crafted_file& announce(std::uint32_t bytes) {
    put_u16le(2, static_cast<std::uint16_t>(bytes % 512));
    return put_u16le(4, static_cast<std::uint16_t>((bytes + 511) / 512));
  }
};

// An EXE of `bytes` bytes whose header announces exactly that length.
inline crafted_file exe(std::size_t bytes) {
  crafted_file file;
  file.put(0, "MZ").size(bytes).announce(static_cast<std::uint32_t>(bytes));
  file.put_u16le(8, 2);  // header paragraphs
  return file;
}

// A COM image of `bytes` bytes that ends the program at once (mov ax,4C00h; int 21h).
inline crafted_file com(std::size_t bytes) {
  crafted_file file;
  return file.size(bytes).put(0, "\xB8\x00\x4C\xCD\x21");
}
