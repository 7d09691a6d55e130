// The CRCs of the archive formats: the check values of their catalogues, over every split.
#include "dos/archive_crc.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ArchiveCrc, CheckValuesWhereverTheBytesAreSplit) {
  // "123456789": CRC-16/ARC 0xBB3D, CRC-32 0xCBF43926; the empty input leaves the start value.
  const std::string_view check = "123456789";
  EXPECT_EQ(0xBB3D, crc16_arc(bytes_of(check)));
  EXPECT_EQ(0xCBF43926u, crc32_ieee(bytes_of(check)));
  EXPECT_EQ(0, crc16_arc({}));
  EXPECT_EQ(0u, crc32_ieee({}));
  // Continued from a first part of any length, the CRC is that of the whole.
  for (std::size_t split = 0; split <= check.size(); ++split) {
    SCOPED_TRACE(split);
    const auto first = bytes_of(check.substr(0, split));
    const auto rest = bytes_of(check.substr(split));
    EXPECT_EQ(0xBB3D, crc16_arc(rest, crc16_arc(first)));
    EXPECT_EQ(0xCBF43926u, crc32_ieee(rest, crc32_ieee(first)));
  }
}

}  // namespace
