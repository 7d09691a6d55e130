// The checks DOS archivers store over their data and headers.
#pragma once

#include <cstdint>
#include <span>

// The 16-bit CRC of LHA, ZOO and ARC (polynomial 0x8005, reflected, starting at 0), continued
// from `crc`.
std::uint16_t crc16_arc(std::span<const std::uint8_t> data, std::uint16_t crc = 0);
// The 32-bit CRC of ARJ and ZIP (polynomial 0x04C11DB7, reflected, inverted before and after),
// continued from `crc`.
std::uint32_t crc32_ieee(std::span<const std::uint8_t> data, std::uint32_t crc = 0);
