// Bounded reads over a head: nothing outside the bytes read is ever taken.
#include "classify/byte_view.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "classify/classify_fixtures.h"

namespace {

TEST(MatchesAt, NeedleMustEndWithinBytesRead) {
  const struct {
    const char* what;
    head_builder head;
    std::size_t offset;
    bool found;
  } cases[] = {
      {"ends on the last byte read", head_builder().put(0x10, "ABC"), 0x10, true},
      {"last byte not read", head_builder().put(0x10, "ABC").cut(0x12), 0x10, false},
      {"head ends before the offset", head_builder().put(0x00, "ABC"), 0x10, false},
      {"offset so large that offset + size wraps", head_builder().put(0x00, "ABC"), SIZE_MAX,
       false},
      {"other bytes", head_builder().put(0x10, "ABD"), 0x10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const heap_bytes head = exact_copy(c.head.view());
    EXPECT_EQ(c.found, matches_at(head.view(), c.offset, "ABC"));
  }
}

TEST(MatchesAt, ComparesHighAndZeroBytes) {
  using namespace std::string_view_literals;
  const auto head = head_builder().put(0x14, "\x03\x00\x00\x00\x1C"sv).put(0x30, "\xFC\x8C"sv);
  EXPECT_TRUE(matches_at(head.view(), 0x14, "\x03\x00\x00\x00\x1C"sv));
  EXPECT_FALSE(matches_at(head.view(), 0x14, "\x03\x00\x01\x00\x1C"sv));
  EXPECT_TRUE(matches_at(head.view(), 0x30, "\xFC\x8C"sv));
  EXPECT_FALSE(matches_at(head.view(), 0x30, "\xFC\x8D"sv));
}

TEST(ReadU16le, LittleEndianAndWhollyInside) {
  const auto built = head_builder().put(0x00, "\x34\x12\xFF");
  const heap_bytes head = exact_copy(built.view());
  EXPECT_EQ(0x1234, read_u16le(head.view(), 0));
  EXPECT_EQ(0xFF12, read_u16le(head.view(), 1));
  EXPECT_FALSE(read_u16le(head.view(), 2));
  EXPECT_FALSE(read_u16le(head.view(), 3));
  EXPECT_FALSE(read_u16le(head.view(), SIZE_MAX));
  EXPECT_FALSE(read_u16le(bytes(), 0));
}

}  // namespace
