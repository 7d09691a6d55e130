// The checks DOS archivers store over their data and headers, by table.
#include "dos/archive_crc.h"

#include <array>

namespace {

template <typename word>
constexpr std::array<word, 256> reflected_table(word polynomial) {
  std::array<word, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    word value = static_cast<word>(i);
    for (int bit = 0; bit < 8; ++bit) value = static_cast<word>(value & 1 ? value >> 1 ^ polynomial : value >> 1);
    table[i] = value;
  }
  return table;
}

constexpr auto CRC16_TABLE = reflected_table<std::uint16_t>(0xA001);
constexpr auto CRC32_TABLE = reflected_table<std::uint32_t>(0xEDB88320);

}  // namespace

std::uint16_t crc16_arc(std::span<const std::uint8_t> data, std::uint16_t crc) {
  for (std::uint8_t byte : data) crc = static_cast<std::uint16_t>(crc >> 8 ^ CRC16_TABLE[(crc ^ byte) & 0xFF]);
  return crc;
}

std::uint32_t crc32_ieee(std::span<const std::uint8_t> data, std::uint32_t crc) {
  crc = ~crc;
  for (std::uint8_t byte : data) crc = crc >> 8 ^ CRC32_TABLE[(crc ^ byte) & 0xFF];
  return ~crc;
}
