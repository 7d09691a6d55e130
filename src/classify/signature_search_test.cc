// The signature search: window, data end, key byte, and which needle wins.
#include "classify/signature_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "classify/classify_fixtures.h"
#include "classify/signature_passes.h"
#include "classify/needles.h"
#include "classify/step_tables.h"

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

// The whole-head searches of the self-extractor tests, and a one-byte needle.
constexpr needle Z_NEEDLE[] = {text_needle("Z")};
constexpr needle_list EACH_LISTS[] = {PKLITE_HACKED_EXE_NEEDLE, PKWARE_NEEDLE, PKARC_NEEDLE,
                                      NOGATE_NEEDLE, DWC_NEEDLE, SEZ_NEEDLE, HYPER_NEEDLE,
                                      Z_NEEDLE};

std::uint32_t each_by_find_signature(bytes data, std::uint16_t window,
                                     std::span<const needle_list> lists) {
  std::uint32_t found = 0;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    if (find_signature(data, window, lists[k]) != 0) found |= 1u << k;
  }
  return found;
}

// Every way of the one pass this host runs.
std::vector<each_signature_pass> runnable_passes() {
  std::vector<each_signature_pass> passes;
  for (each_signature_pass pass : EACH_SIGNATURE_PASSES) {
    if (host_runs(pass)) passes.push_back(pass);
  }
  return passes;
}

TEST(FindEachSignature, Cases) {
  const std::span<const needle_list> seven = std::span(EACH_LISTS).first(7);
  const struct {
    const char* what;
    head_builder data;
    std::uint16_t window;
    std::span<const needle_list> lists;
    std::uint32_t found;
  } cases[] = {
      {"none", head_builder().put(100, "PKWAR").cut(200), ANYWHERE, seven, 0},
      {"window 0", head_builder().put(0, "PKWARE").cut(200), 0, seven, 0},
      {"at 0 and at the last start", head_builder().put(0, "NoGate").put(194, "PKWARE"), ANYWHERE,
       seven, 0b1010},
      {"across a 32-byte block", head_builder().put(30, "Hyper").put(63, "Sez").cut(100),
       ANYWHERE, seven, 0b1100000},
      {"second byte first in the next block", head_builder().put(31, "DWC -").cut(100), ANYWHERE,
       seven, 0b10000},
      {"cut by the end of the data", head_builder().put(95, "Hyper").cut(99), ANYWHERE, seven, 0},
      {"ending on the last byte", head_builder().put(95, "Hyper").cut(100), ANYWHERE, seven,
       0b1000000},
      {"at the last start below the window, past the last whole block",
       head_builder().put(197, "Sez").cut(200), 198, seven, 0b100000},
      {"start at the window", head_builder().put(40, "Sez").cut(100), 40, seven, 0},
      {"start just below the window", head_builder().put(39, "Sez").cut(100), 40, seven,
       0b100000},
      {"window in a later block than the data end", head_builder().put(70, "Sez").cut(74), 200,
       seven, 0b100000},
      {"PKARC and PKWARE share two bytes",
       head_builder().put(10, "PKARC").put(300, "PKWARE").cut(400), ANYWHERE, seven, 0b110},
      {"code bytes", head_builder().put(500, PKLITE_HACKED_EXE_NEEDLE[0]).cut(1000), ANYWHERE,
       seven, 0b1},
      {"a pair that is no needle, then the needle",
       head_builder().put(5, "NoGat").put(40, "NoGate").cut(64), ANYWHERE, seven, 0b1000},
      {"a one-byte needle", head_builder().put(77, "Z").cut(78), ANYWHERE, EACH_LISTS, 0b10000000},
      {"a one-byte needle at the window", head_builder().put(77, "Z").cut(78), 77, EACH_LISTS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const heap_bytes data = exact_copy(c.data.view());
    EXPECT_EQ(c.found, find_each_signature(data.view(), c.window, c.lists));
    for (each_signature_pass pass : runnable_passes()) {
      SCOPED_TRACE(static_cast<int>(pass));
      EXPECT_EQ(c.found, find_each_signature_by(pass, data.view(), c.window, c.lists));
    }
  }
  // A list of two needles sends the pass to one search per list.
  const needle_list with_two[] = {OVERWRITE_NEEDLES, SEZ_NEEDLE};
  const heap_bytes data = exact_copy(head_builder().put(60, "OverWrite").cut(100).view());
  EXPECT_EQ(0b01u, find_each_signature(data.view(), ANYWHERE, with_two));
}

// The passes the program may take are those the processor offers, as the kernel lists its
// features: a vector pass it cannot run would crash it, one left out would slow it down.
TEST(FindEachSignature, HostRunsThePassesTheProcessorOffers) {
  EXPECT_TRUE(host_runs(each_signature_pass::by_list));
#if defined(__x86_64__) && defined(__linux__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && !line.starts_with("flags")) {
  }
  if (!line.starts_with("flags")) GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
  std::istringstream words(line.substr(line.find(':') + 1));
  std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
  EXPECT_EQ(flags.count("avx2") == 1, host_runs(each_signature_pass::avx2));
  EXPECT_EQ(flags.count("avx512bw") == 1, host_runs(each_signature_pass::avx512));
#elif !defined(__x86_64__)
  EXPECT_FALSE(host_runs(each_signature_pass::avx2));
  EXPECT_FALSE(host_runs(each_signature_pass::avx512));
#endif
}

// Each vector way of the one pass agrees with a search per list on seeded random data: needles
// planted near block edges, the window and the end, in an alphabet where their pairs are common.
TEST(FindEachSignature, AgreesWithOneSearchPerList) {
  std::mt19937 random(20261221);
  const std::string alphabet = "PKWAREoNGatDWC -SezHyperZ3\x33\xF6\xAD";
  for (int round = 0; round < 4000; ++round) {
    const std::size_t size = random() % 400;
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
    for (int planted = random() % 4; planted > 0 && size > 0; --planted) {
      const needle& signature = EACH_LISTS[random() % std::size(EACH_LISTS)][0];
      const std::size_t at = random() % size;
      for (std::size_t i = 0; i < signature.size && at + i < size; ++i) {
        data[at + i] = signature.data[i];
      }
    }
    const auto window = static_cast<std::uint16_t>(random() % 2 ? ANYWHERE : random() % 420);
    const std::size_t count = 1 + random() % std::size(EACH_LISTS);
    const std::span<const needle_list> lists = std::span(EACH_LISTS).first(count);
    const heap_bytes copy = exact_copy(bytes(data));
    const std::uint32_t expected = each_by_find_signature(copy.view(), window, lists);
    for (each_signature_pass pass : runnable_passes()) {
      if (pass == each_signature_pass::by_list) continue;  // the oracle's own way
      ASSERT_EQ(expected, find_each_signature_by(pass, copy.view(), window, lists))
          << "round " << round << ", pass " << static_cast<int>(pass);
    }
  }
}

}  // namespace
