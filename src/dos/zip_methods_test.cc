// The early ZIP methods: round trips through the test encoders, reads stopped at a limit,
// streams cut short and streams of noise.
#include "dos/zip_methods.h"

#include <gtest/gtest.h>

#include <random>

#include "dos/zip_test_encoders.h"

namespace {

using bytes = std::span<const std::uint8_t>;

struct method_case {
  const char* what;
  int method;
  unsigned flags;
};
const method_case METHODS[] = {
    {"shrink", 1, 0},
    {"reduce factor 1", 2, 0},
    {"reduce factor 2", 3, 0},
    {"reduce factor 3", 4, 0},
    {"reduce factor 4", 5, 0},
    {"implode 4 KiB, two trees", 6, 0},
    {"implode 8 KiB, two trees", 6, 2},
    {"implode 4 KiB, three trees", 6, 4},
    {"implode 8 KiB, three trees", 6, 6},
};

byte_string encode(const method_case& m, bytes data) {
  if (m.method == 1) return shrink_stream(data, true);
  if (m.method == 6) return implode_stream(data, (m.flags & 2) != 0, (m.flags & 4) != 0);
  return reduce_stream(data, m.method - 1);
}

bool decode(const method_case& m, bytes packed, std::size_t want, byte_string& out) {
  out.clear();
  if (m.method == 1) return unshrink(packed, want, out);
  if (m.method == 6) return explode(packed, (m.flags & 2) != 0, (m.flags & 4) != 0, want, out);
  return unreduce(packed, m.method - 1, want, out);
}

// Data that reaches each method's boundaries.
struct data_case {
  const char* what;
  byte_string data;
};
std::vector<data_case> boundary_data() {
  byte_string escapes(300, 144);
  for (std::uint8_t b : {1, 144, 0, 144, 144, 2}) escapes.push_back(b);
  std::vector<data_case> cases;
  // For each window: 200 bytes, noise, and the 200 bytes again from exactly the window back.
  std::mt19937 random(1);
  for (std::size_t window : {512, 1024, 2048, 4096, 8192}) {
    byte_string far_match = sample_bytes(200, 1);
    while (far_match.size() < window) far_match.push_back(static_cast<std::uint8_t>(random()));
    for (std::size_t i = 0; i < 200; ++i) far_match.push_back(far_match[i]);
    cases.push_back({"a match from the far end of each window", far_match});
  }
  std::vector<data_case> others = {
      {"empty", {}},
      {"one byte", {0x4D}},
      {"one byte repeated (a code used as it is made)", byte_string(5000, 'A')},
      {"the escape byte in runs and alone", escapes},
      {"a long match", byte_string(700, 0)},
      // Enough variety to fill the shrink table several times over.
      {"table full, partly cleared", sample_bytes(120000, 3)},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  return cases;
}

TEST(ZipMethods, DecodeWhatTheEncodersWrote) {
  const std::vector<data_case> data = boundary_data();
  for (const method_case& m : METHODS) {
    for (const data_case& d : data) {
      SCOPED_TRACE(std::string(m.what) + ", " + d.what);
      const byte_string packed = encode(m, d.data);
      byte_string out;
      EXPECT_TRUE(decode(m, packed, d.data.size(), out));
      EXPECT_TRUE(out == d.data);
    }
  }
}

TEST(ZipMethods, ShrinkClearsPartlyWhenTheTableIsFull) {
  // Shrunk with and without clearing, the streams differ: the table filled up.
  const byte_string data = sample_bytes(120000, 3);
  const byte_string cleared = shrink_stream(data, true);
  EXPECT_NE(cleared, shrink_stream(data, false));
  byte_string out;
  EXPECT_TRUE(unshrink(cleared, data.size(), out));
  EXPECT_TRUE(out == data);
}

// 9-bit shrink codes packed from the low bit up.
byte_string nine_bit_codes(const std::vector<unsigned>& codes) {
  byte_string packed;
  std::uint32_t held = 0;
  int count = 0;
  for (unsigned code : codes) {
    held |= code << count;
    for (count += 9; count >= 8; count -= 8, held >>= 8) packed.push_back(static_cast<std::uint8_t>(held));
  }
  if (count > 0) packed.push_back(static_cast<std::uint8_t>(held));
  return packed;
}

TEST(ZipMethods, ShrinkCodesAroundPartialClearsReadAsUnzipReadsThem) {
  constexpr unsigned CLEAR = 256, PARTLY = 2;
  std::vector<unsigned> many_clears = {'A'};
  for (int i = 0; i < 200000; ++i) many_clears.insert(many_clears.end(), {CLEAR, PARTLY});
  many_clears.insert(many_clears.end(), {'B', 257});
  // The expected bytes are what unzip -p extracts from each stream.
  const struct {
    const char* what;
    std::vector<unsigned> codes;
    std::string expected;
  } cases[] = {
      // 258 is freed by the first clear and made a parent; the second clear keeps it out of
      // use and does not give it out, so "EF" becomes 259.
      {"a freed code that is a parent is not given out",
       {'A', 'B', 'C', 258, CLEAR, PARTLY, 'D', CLEAR, PARTLY, 'E', 'F', 259}, "ABCBCDEFEF"},
      {"the previous code freed and given out again",
       {'A', 'B', 257, CLEAR, PARTLY, 'C', 258}, "ABABCCC"},
      {"clear after clear", many_clears, "ABAB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    byte_string out;
    EXPECT_TRUE(unshrink(nine_bit_codes(c.codes), c.expected.size(), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
  }
}

TEST(ZipMethods, StopAtTheLimit) {
  const byte_string data = sample_bytes(30000, 4);
  for (const method_case& m : METHODS) {
    const byte_string packed = encode(m, data);
    for (std::size_t want : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, data.size() - 1}) {
      SCOPED_TRACE(std::string(m.what) + ", " + std::to_string(want));
      byte_string out;
      EXPECT_TRUE(decode(m, packed, want, out));
      EXPECT_TRUE(out == byte_string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(want)));
    }
  }
}

TEST(ZipMethods, StreamCutShortIsDamagedAfterTheBytesBefore) {
  const byte_string data = sample_bytes(700, 5);
  for (const method_case& m : METHODS) {
    const byte_string packed = encode(m, data);
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
      SCOPED_TRACE(std::string(m.what) + ", cut at " + std::to_string(cut));
      byte_string out;
      ASSERT_FALSE(decode(m, bytes(packed.data(), cut), data.size(), out));
      ASSERT_LE(out.size(), data.size());
      ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
  }
}

TEST(ZipMethods, DamagedHeadsAndCodes) {
  const struct {
    const char* what;
    method_case method;
    byte_string packed;
  } cases[] = {
      // 9-bit codes: 0x141 (not yet made) as the second code.
      {"shrink: a code not yet made", METHODS[0], {0x41, 0x82, 0x02}},
      {"shrink: first code not a byte", METHODS[0], {0x01, 0x03}},
      // 256, then 3: no such control.
      {"shrink: unknown control", METHODS[0], {0x00, 0x07, 0x00}},
      // The first follower set (of byte 255) says 33 followers.
      {"reduce: follower set over 32", METHODS[1], {0x21, 0, 0, 0, 0, 0, 0, 0}},
      // Length tree: one run of 16 lengths, for 64 symbols.
      {"implode: fewer lengths than symbols", METHODS[5], {0x00, 0xF0, 0x00, 0xF0}},
      // Length tree: 64 codes of length 1.
      {"implode: lengths ask for too many codes", METHODS[5], {0x03, 0xF0, 0xF0, 0xF0, 0xF0}},
      // Length tree: two runs of 16 and 64 codes: more lengths than symbols.
      {"implode: more lengths than symbols", METHODS[5], {0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    byte_string out;
    EXPECT_FALSE(decode(c.method, c.packed, 1000, out));
  }
}

TEST(ZipMethods, NoiseNeverReadsOutsideOrRunsPastTheLimit) {
  std::mt19937 random(27);
  for (int round = 0; round < 300; ++round) {
    byte_string noise(random() % 3000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    for (const method_case& m : METHODS) {
      byte_string out;
      decode(m, noise, 20000, out);
      ASSERT_LE(out.size(), 20000u);
    }
  }
}

}  // namespace
