// The checks DOS archivers store over their data and headers, by tables that take four bytes
// (CRC-32) or two (CRC-16) a step.
#include "dos/archive_crc.h"

#include <array>
#include <cstddef>

namespace {

// tables[0] is the CRC of each byte value; tables[k] that of the byte followed by k zero bytes.
template <typename word, std::size_t count>
constexpr std::array<std::array<word, 256>, count> reflected_tables(word polynomial) {
  std::array<std::array<word, 256>, count> tables{};
  for (unsigned i = 0; i < 256; ++i) {
    word value = static_cast<word>(i);
    for (int bit = 0; bit < 8; ++bit) value = static_cast<word>(value & 1 ? value >> 1 ^ polynomial : value >> 1);
    tables[0][i] = value;
  }
  for (std::size_t k = 1; k < count; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const word before = tables[k - 1][i];
      tables[k][i] = static_cast<word>(before >> 8 ^ tables[0][before & 0xFF]);
    }
  }
  return tables;
}

constexpr auto CRC16_TABLES = reflected_tables<std::uint16_t, 2>(0xA001);
constexpr auto CRC32_TABLES = reflected_tables<std::uint32_t, 4>(0xEDB88320);

}  // namespace

std::uint16_t crc16_arc(std::span<const std::uint8_t> data, std::uint16_t crc) {
  std::size_t i = 0;
  for (; data.size() - i >= 2; i += 2) {
    const unsigned value = crc ^ (data[i] | data[i + 1] << 8);
    crc = static_cast<std::uint16_t>(CRC16_TABLES[1][value & 0xFF] ^ CRC16_TABLES[0][value >> 8]);
  }
  for (; i < data.size(); ++i) crc = static_cast<std::uint16_t>(crc >> 8 ^ CRC16_TABLES[0][(crc ^ data[i]) & 0xFF]);
  return crc;
}

std::uint32_t crc32_ieee(std::span<const std::uint8_t> data, std::uint32_t crc) {
  crc = ~crc;
  std::size_t i = 0;
  for (; data.size() - i >= 4; i += 4) {
    const std::uint32_t value = crc ^ (data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                       static_cast<std::uint32_t>(data[i + 3]) << 24);
    crc = CRC32_TABLES[3][value & 0xFF] ^ CRC32_TABLES[2][value >> 8 & 0xFF] ^ CRC32_TABLES[1][value >> 16 & 0xFF] ^
          CRC32_TABLES[0][value >> 24];
  }
  for (; i < data.size(); ++i) crc = crc >> 8 ^ CRC32_TABLES[0][(crc ^ data[i]) & 0xFF];
  return ~crc;
}
