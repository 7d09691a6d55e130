// The signature search: window, data end, key byte, and which needle wins.
#include "classify/signature_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "classify/head_builder.h"
#include "classify/needles.h"

namespace {

constexpr needle AB_ABC[] = {text_needle("AB"), text_needle("ABC")};
constexpr needle ABC_AB[] = {text_needle("ABC"), text_needle("AB")};
constexpr needle AB_XY[] = {text_needle("AB"), text_needle("XY")};

TEST(FindSignature, Cases) {
  const struct {
    const char* what;
    head_builder data;
    std::uint16_t window;
    needle_list needles;
    std::uint8_t found;
  } cases[] = {
      {"window 0", head_builder().put(0, "Decryptor"), 0, DECRYPTOR_NEEDLE, 0},
      {"no bytes", head_builder(), 50, DECRYPTOR_NEEDLE, 0},
      {"at position 0", head_builder().put(0, "Decryptor"), 1, DECRYPTOR_NEEDLE, 1},
      {"at the last start position, running past the window",
       head_builder().put(49, "Decryptor").cut(60), 50, DECRYPTOR_NEEDLE, 1},
      {"at the last start position, ending on the last byte", head_builder().put(49, "Decryptor"),
       50, DECRYPTOR_NEEDLE, 1},
      {"at position = window", head_builder().put(50, "Decryptor").cut(80), 50, DECRYPTOR_NEEDLE,
       0},
      {"cut by the end of the data", head_builder().put(40, "Decryptor").cut(48), 50,
       DECRYPTOR_NEEDLE, 0},
      {"window larger than the data", head_builder().put(3, "Decryptor"), 1000, DECRYPTOR_NEEDLE,
       1},
      {"earlier start beats lower number",
       head_builder().put(12, "LH's SFX").put(40, "LHarc").cut(80), 80, LHARC_SFX_NEEDLES, 2},
      {"lower number wins at one position", head_builder().put(5, "ABC"), 10, AB_ABC, 1},
      {"each needle must fit: the longer is cut", head_builder().put(5, "AB"), 10, ABC_AB, 2},
      {"case counts", head_builder().put(10, "OVERWRITE").cut(80), 80, OVERWRITE_NEEDLES, 0},
      {"second needle in its own case", head_builder().put(10, "OverWrite"), 80, OVERWRITE_NEEDLES,
       2},
      {"only key-byte positions are compared", head_builder().put(10, "XY"), 20, AB_XY, 0},
      {"failed candidates before the hit", head_builder().put(0, "LLLLHarcL"), 20,
       LHARC_SFX_NEEDLES, 1},
      {"code bytes above 0x7F", head_builder().put(3, "\x89\x16").put(20, STARTUP_CODE_NEEDLE[0]),
       97, STARTUP_CODE_NEEDLE, 1},
      {"code bytes, one differing", head_builder().put(20, STARTUP_CODE_NEEDLE[0]).put(30, "\x03"),
       97, STARTUP_CODE_NEEDLE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const heap_bytes data = exact_copy(c.data.view());
    EXPECT_EQ(c.found, find_signature(data.view(), c.window, c.needles));
  }
}

TEST(FindSignature, NeverLooksPastTheData) {
  // The buffer goes on with the rest of the needle, but the data given stops before it.
  const std::vector<std::uint8_t> buffer = {'x', 'D', 'e', 'c', 'r', 'y', 'p', 't', 'o', 'r'};
  EXPECT_EQ(1, find_signature(bytes(buffer), 50, DECRYPTOR_NEEDLE));
  EXPECT_EQ(0, find_signature(bytes(buffer).first(9), 50, DECRYPTOR_NEEDLE));
}

}  // namespace
