// Test-only writers of shrunk, reduced and imploded streams and of ZIP archives around them,
// so that the decoders and Debian's unzip can be given the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

using byte_string = std::vector<std::uint8_t>;

// `data` shrunk; with `clear_when_full` a full code table is partially cleared, as PKZIP
// does, else it stays full.
byte_string shrink_stream(std::span<const std::uint8_t> data, bool clear_when_full);
// `data` reduced with compression `factor` 1 to 4, with follower sets and copies.
byte_string reduce_stream(std::span<const std::uint8_t> data, int factor);
// `data` imploded with the 8 KiB (else 4 KiB) dictionary and with (else without) a literal
// tree; the trees have codes of several lengths.
byte_string implode_stream(std::span<const std::uint8_t> data, bool large_window, bool literal_tree);
// `data` deflated raw, as ZIP stores it.
byte_string deflate_stream(std::span<const std::uint8_t> data);

// A member of a ZIP archive being written.
struct zip_test_member {
  std::string name;
  byte_string data;        // what it holds
  int method = 0;          // 0, 1 to 6 or 8: `data` is packed with the encoder of that method
  unsigned flags = 0;      // general purpose bits; the implode bits choose its variant
  bool descriptor = false; // sizes and CRC in a data descriptor after the data, zero before it
  unsigned attributes = 0; // DOS attributes
};

// A ZIP archive of `members` after `stub` (a self-extractor's program), with `comment`.
byte_string zip_test_archive(const std::vector<zip_test_member>& members,
                             const byte_string& stub = {}, const std::string& comment = {});
// Bytes of `text`.
byte_string text_bytes(const std::string& text);
// `size` bytes of text-like data that repeats with variations, from `seed`.
byte_string sample_bytes(std::size_t size, unsigned seed);
