// Test-only writer of ZOO archives and encoder of ZOO's LZW, which no Debian program writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using byte_vector = std::vector<std::uint8_t>;

byte_vector encode_zoo_lzw(const byte_vector& data);

struct zoo_entry {
  std::string name;       // the 8.3 name
  std::string long_name;  // kept in the variable part of a type 2 entry when not empty
  std::string directory;
  int method = 0;
  byte_vector data;    // the original
  byte_vector packed;  // as stored
  int type = 2;        // directory entry type, 1 or 2
  bool deleted = false;
};
// An archive of `entries` in order, closed by an entry whose next pointer is 0.
byte_vector zoo_archive(const std::vector<zoo_entry>& entries);
// Where the directory entries of zoo_archive's archive of `entries` start.
std::vector<std::size_t> zoo_entry_offsets(const std::vector<zoo_entry>& entries);
