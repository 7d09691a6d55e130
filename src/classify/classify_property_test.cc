// What must hold for any head: seeded random heads, and crafted heads cut at every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classify/category_sets.h"
#include "classify/classify_fixtures.h"
#include "classify/com_classifier.h"
#include "classify/exe_classifier.h"
#include "classify/needles.h"

namespace {

using namespace std::string_view_literals;

constexpr std::size_t HEAD_MAX = 18000;

const std::set<int> EXE_IDS = ids_where([](const category_facts& row) { return row.exe; });
const std::set<int> COM_IDS = ids_where([](const category_facts& row) { return row.com; });
// Only the self-extractor tests give these.
const std::set<int> SFX_IDS = ids_of_group(GROUP_SELF_EXTRACTOR);

// Every needle, code run and mark the classifiers look for.
std::vector<std::string> plantable_runs() {
  std::vector<std::string> runs;
  for (needle_list list : ALL_NEEDLE_LISTS) {
    for (const needle& signature : list) {
      runs.emplace_back(signature.view().begin(), signature.view().end());
    }
  }
  for (std::string_view run : {"MZ"sv,
                               "NE"sv,
                               "PE\0\0"sv,
                               "LX"sv,
                               "LE"sv,
                               "LZ"sv,
                               "\x11PKLITE"sv,
                               "\xEB\x13\x73\x43\x68"sv,
                               "\xEB\x13\x73\x43\x65"sv,
                               "\x75\x1B\x83\x3E\xC0\x26\x18\x7D"sv,
                               "\x33\x11\xE2\xEE\x3B\x16\xB2"sv,
                               "\x03\x00\x00\x00\x1C"sv,
                               "\x9D\x89"sv,
                               "dlz"sv,
                               "\xFC\x06\x1E\x0E\x8C\xC8\x01"sv,
                               "\x1A\xEB\x00\x00\x00TZ"sv,
                               "\x8C\xC0"sv,
                               "\xEB\x08"sv,
                               "\xAD\xAD\x8B\xE8\xB2\x10"sv,
                               "\x50\x9C\xFC\xBE\x1F"sv,
                               "\x0E\x1C\x01\xBE"sv,
                               "\xFE\x8B\x0E\x08\x01\x8B\x16\x02\x01\xB8\x77"sv,
                               "\x8C"sv}) {
    runs.emplace_back(run);
  }
  return runs;
}

::testing::AssertionResult valid_read_aheads(const std::vector<read_request>& requests,
                                             std::size_t bytes_read) {
  const char* fault = read_ahead_fault(requests, bytes_read);
  if (fault == nullptr) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fault;
}

// Classifies `file` cut to `bytes_read` both ways and checks what must always hold.
void check_both(memory_file& file, std::size_t bytes_read) {
  const std::size_t n = std::min(bytes_read, file.contents.size());
  const heap_bytes head = exact_copy(bytes(file.contents).first(n));
  for (bool check_sfx : {false, true}) {
    SCOPED_TRACE(check_sfx ? "with sfx" : "without sfx");
    file.requests.clear();
    const std::uint8_t exe = classify_exe(file.source(), head.view(), check_sfx).id;
    EXPECT_TRUE(EXE_IDS.contains(exe)) << int(exe);
    if (!check_sfx) {
      EXPECT_FALSE(SFX_IDS.contains(exe)) << int(exe);
    }
    EXPECT_TRUE(valid_read_aheads(file.requests, n));
    // Every read it made was foreseen from the head alone, so a reader can make it ahead.
    std::array<read_past_head, EXE_READS_PAST_HEAD_MAX> foreseen;
    const std::size_t foreseen_count =
        exe_reads_past_head(head.view(), parse_mz_header(head.view()), foreseen);
    for (const read_request& request : file.requests) {
      EXPECT_TRUE(std::ranges::any_of(std::span(foreseen).first(foreseen_count),
                                      [&](const read_past_head& read) {
                                        return read.offset == request.offset &&
                                               read.size == request.size;
                                      }))
          << "not foreseen: " << request.size << " bytes at " << request.offset;
    }
    const std::uint8_t com = classify_com(head.view(), check_sfx).id;
    EXPECT_TRUE(COM_IDS.contains(com)) << int(com);
    if (!check_sfx) {
      EXPECT_FALSE(SFX_IDS.contains(com)) << int(com);
    }
  }
}

TEST(ClassifyProperty, RandomHeads) {
  const std::vector<std::string> runs = plantable_runs();
  std::mt19937 random(0x45584944);
  auto below = [&](std::size_t limit) {
    return limit == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, limit - 1)(random);
  };
  // Offsets the tests compare at, so that planted runs often land where they count.
  constexpr std::size_t HOT_OFFSETS[] = {0x00, 0x02, 0x10, 0x12, 0x14, 0x16, 0x1A,  0x1C, 0x1D,
                                         0x1E, 0x20, 0x23, 0x26, 0x50, 0x57, 0x200, 0x500};
  int exe_read_aheads = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t limits[] = {0x40, 0x80, 0x600, HEAD_MAX};
    const std::size_t length = below(limits[below(4)] + 1);
    memory_file file;
    file.contents.resize(length + below(2) * below(0x100));
    const bool sparse = below(2) == 0;  // mostly zeros, so that planted runs stand out
    for (auto& byte : file.contents)
      byte = sparse && below(8) != 0 ? 0 : static_cast<std::uint8_t>(below(256));
    head_builder planted{std::move(file.contents)};
    if (below(4) != 0) planted.put(0, "MZ");
    for (std::size_t plants = below(6); plants > 0; --plants) {
      const std::string& run = runs[below(runs.size())];
      const std::size_t at = below(3) == 0 ? HOT_OFFSETS[below(std::size(HOT_OFFSETS))]
                                           : below(planted.data.size() + 1);
      planted.put(at, run);
    }
    // Offsets the file gives, pointing near the end of the head or of the file.
    const std::size_t size = planted.data.size();
    if (below(2) == 0)
      planted.put(0x20, "\xE9")
          .put_u16le(0x21, static_cast<std::uint16_t>(below(size + 16) - 0x22));
    if (below(2) == 0) planted.new_header_at(static_cast<std::uint16_t>(below(size + 16)));
    if (below(2) == 0) {
      planted.put_u16le(0x08, static_cast<std::uint16_t>(below(size / 16 + 2)));
      planted.put_u16le(0x14, static_cast<std::uint16_t>(below(32)));
      planted.put_u16le(0x16, 0);
    }
    planted.cut(size);
    file.contents = std::move(planted.data);
    file.fails = below(8) == 0;
    check_both(file, length);
    exe_read_aheads += file.requests.empty() ? 0 : 1;
  }
  // The heads must reach the read-aheads often, or the checks above prove little.
  EXPECT_GT(exe_read_aheads, 300);
}

// The category by the length a crafted head is cut to: each entry holds from its length on.
using length_steps = std::vector<std::pair<std::size_t, std::uint8_t>>;

std::uint8_t expected_at(const length_steps& steps, std::size_t length) {
  std::uint8_t category = 0xFF;
  for (const auto& [from, id] : steps) {
    if (length >= from) category = id;
  }
  return category;
}

TEST(ClassifyProperty, EveryPrefixOfCraftedHeads) {
  const struct {
    const char* what;
    head_builder head;
    bool exe;
    length_steps without_sfx;
    length_steps with_sfx;
  } cases[] = {
      {"EXE: entry point, new header",
       head_builder()
           .mz({.initial_ip = 0x30})
           .put(0x30, "\x8C\xC0")
           .put(0x38, "NE")
           .new_header_at(0x38),
       true,
       {{0, CAT_MISNAMED}, {2, CAT_NORMAL}, {0x32, CAT_EXEPACK}, {0x3E, CAT_NEW_EXE}},
       {{0, CAT_MISNAMED}, {2, CAT_NORMAL}, {0x32, CAT_EXEPACK}, {0x3E, CAT_NEW_EXE}}},
      {"EXE: entry point, Decryptor, rewritten PKLITE",
       head_builder()
           .mz({.initial_ip = 0x24})
           .put(0x24, "\x8C\xC0")
           .put(0x28, "Decryptor")
           .put(0x40, PKLITE_HACKED_EXE_NEEDLE[0])
           .cut(0x50),
       true,
       {{0, CAT_MISNAMED},
        {2, CAT_NORMAL},
        {0x26, CAT_EXEPACK},
        {0x31, CAT_PASSWORD},
        {0x46, CAT_PKLITE_HACKED}},
       {{0, CAT_MISNAMED},
        {2, CAT_NORMAL},
        {0x26, CAT_EXEPACK},
        {0x31, CAT_PASSWORD},
        {0x46, CAT_PKLITE_HACKED}}},
      {"EXE: LZ, LHa's SFX, SCRNCH text",
       head_builder()
           .mz()
           .put(0x1C, "LZ")
           .put(0x30, "LHa's SFX")
           .put(0x200, "\xEB\x13\x73\x43\x65")
           .cut(0x220),
       true,
       {{0, CAT_MISNAMED}, {2, CAT_NORMAL}, {0x1E, CAT_LZEXE}},
       {{0, CAT_MISNAMED},
        {2, CAT_NORMAL},
        {0x1E, CAT_LZEXE},
        {0x39, CAT_LHA_SFX},
        {0x205, CAT_SCRNCH_SFX}}},
      {"EXE: TINYPROG mark",
       head_builder()
           .mz()
           .jump_at_0x20(0x100 - 0x22)
           .put(0x100, "\x1A\xEB\x00\x00\x00TZ"sv)
           .cut(0x110),
       true,
       {{0, CAT_MISNAMED}, {2, CAT_NORMAL}, {0x107, CAT_TINYPROG}},
       {{0, CAT_MISNAMED}, {2, CAT_NORMAL}, {0x107, CAT_TINYPROG}}},
      {"COM: Overwrite, SCRNCH text, Decryptor",
       head_builder()
           .put(0x03, "Overwrite")
           .put(0x16, "Out of memory")
           .put(0x26, "\x8C")
           .put(0x28, "Decryptor")
           .cut(0x40),
       false,
       {{0, CAT_NORMAL}, {0x31, CAT_PASSWORD}},
       {{0, CAT_NORMAL}, {0x0C, CAT_LHARC_SFX}, {0x27, CAT_SCRNCH_SFX}, {0x31, CAT_PASSWORD}}},
      {"COM: PKLITE and its commercial byte",
       head_builder().put(0x10, "PKLITE").put(0x2D, "\x11").cut(0x40),
       false,
       {{0, CAT_NORMAL}, {0x16, CAT_PKLITE}, {0x2E, CAT_PKLITE_COMMERCIAL}},
       {{0, CAT_NORMAL}, {0x16, CAT_PKLITE}, {0x2E, CAT_PKLITE_COMMERCIAL}}},
  };
  for (const auto& c : cases) {
    for (std::size_t length = 0; length <= c.head.data.size(); ++length) {
      SCOPED_TRACE(std::string(c.what) + ", cut to " + std::to_string(length));
      // The file is as short as the head: nothing lies beyond it to read ahead.
      memory_file file{
          std::vector<std::uint8_t>(c.head.data.begin(), c.head.data.begin() + length)};
      const heap_bytes head = exact_copy(file.contents);
      for (bool check_sfx : {false, true}) {
        SCOPED_TRACE(check_sfx ? "with sfx" : "without sfx");
        file.requests.clear();
        const std::uint8_t expected = expected_at(check_sfx ? c.with_sfx : c.without_sfx, length);
        const std::uint8_t got = c.exe ? classify_exe(file.source(), head.view(), check_sfx).id
                                       : classify_com(head.view(), check_sfx).id;
        EXPECT_EQ(expected, got);
        EXPECT_TRUE(valid_read_aheads(file.requests, length));
      }
      EXPECT_TRUE(std::equal(file.contents.begin(), file.contents.end(), head.data.get()));
    }
  }
}

}  // namespace
