// Test-only encoders of the LZH methods no Debian program writes (-lh1-, -lzs-, -lz5-), and
// level 0 LZH headers around packed data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using byte_vector = std::vector<std::uint8_t>;

byte_vector encode_lh1(const byte_vector& data);
byte_vector encode_lzs(const byte_vector& data);
byte_vector encode_lz5(const byte_vector& data);
// The window -lz5- starts with, in the order its bytes are overwritten.
byte_vector lz5_history();

// A level 0 member: header with method `id` ("-lh1-"), name, sizes and the CRC of `data`.
byte_vector lzh_level0_member(const std::string& id, const std::string& name, const byte_vector& data,
                              const byte_vector& packed);
