// The two kinds of uniform classifier step, walked as tables: fixed bytes, needle searches.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "classify/byte_view.h"
#include "classify/signature_search.h"

// Bytes at one or two fixed offsets; the test applies only when the head holds all of them.
struct byte_test {
  std::uint16_t offset = 0;
  std::string_view expected{};
  std::uint16_t second_offset = 0;
  std::string_view second_expected{};  // empty: one run only
  std::uint8_t category = 0;
};

// Window limit of a search over all the bytes read.
inline constexpr std::uint16_t ANYWHERE = 0xFFFF;

// A needle search within the first `window_limit` bytes; the category by needle number.
struct search_test {
  needle_list needles;
  std::uint16_t window_limit = ANYWHERE;
  std::array<std::uint8_t, 4> category_of{};
};

// True when every test of a table gives a category for each of its needles: first_match
// looks category_of up by needle number. Each classifier checks its tables at compile time.
constexpr bool categories_cover_needles(std::span<const search_test> tests) {
  for (const search_test& test : tests) {
    if (test.needles.size() > test.category_of.size()) return false;
  }
  return true;
}

// The window of a search within `limit` bytes of `head`.
inline std::uint16_t window_within(bytes head, std::uint16_t limit) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(head.size(), limit));
}

// The category of the first test that matches, or nothing.
inline std::optional<std::uint8_t> first_match(bytes head, std::span<const byte_test> tests) {
  for (const byte_test& test : tests) {
    if (matches_at(head, test.offset, test.expected) &&
        matches_at(head, test.second_offset, test.second_expected)) {
      return test.category;
    }
  }
  return std::nullopt;
}

// Which of some single-needle lists a whole head holds, found by one pass beforehand.
struct whole_head_hits {
  std::span<const needle_list> lists;
  std::uint32_t found = 0;

  // For a search over the whole head: 1 when the pass took `needles` and found it, 0 when it
  // took it and did not; nothing when the pass did not take it.
  std::optional<std::uint8_t> lookup(needle_list needles) const {
    for (std::size_t k = 0; k < lists.size(); ++k) {
      if (lists[k].data() == needles.data() && lists[k].size() == needles.size()) {
        return (found >> k & 1u) != 0 ? 1 : 0;
      }
    }
    return std::nullopt;
  }
};

// The needle number a search finds (0 for none), taken from `hits` where the pass covered it.
inline std::uint8_t search_result(bytes head, std::uint16_t window_limit, needle_list needles,
                                  const whole_head_hits& hits) {
  if (window_limit == ANYWHERE) {
    if (auto known = hits.lookup(needles)) return *known;
  }
  return find_signature(head, window_within(head, window_limit), needles);
}

// The category of the first search that finds a needle, or nothing.
inline std::optional<std::uint8_t> first_match(bytes head, std::span<const search_test> tests,
                                               const whole_head_hits& hits = {}) {
  for (const search_test& test : tests) {
    const std::uint8_t found = search_result(head, test.window_limit, test.needles, hits);
    if (found != 0) return test.category_of[found - 1];
  }
  return std::nullopt;
}
