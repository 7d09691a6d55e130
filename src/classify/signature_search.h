// The one signature search both classifiers use: which needle of a list a head shows first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "classify/byte_view.h"

inline constexpr std::size_t NEEDLE_MAX_SIZE = 13;

// A signature of 1 to NEEDLE_MAX_SIZE bytes, none of them zero; text or machine code.
struct needle {
  std::array<std::uint8_t, NEEDLE_MAX_SIZE> data{};
  std::uint8_t size = 0;
  constexpr bytes view() const { return {data.data(), size}; }
};

// An ordered list of needles, numbered from 1; all begin with the first needle's first byte.
using needle_list = std::span<const needle>;

// A needle spelled by a string literal, without its terminating zero.
template <std::size_t N>
consteval needle text_needle(const char (&text)[N]) {
  static_assert(N >= 2 && N - 1 <= NEEDLE_MAX_SIZE, "needle length out of range");
  needle result;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (text[i] == 0) throw "a needle holds no zero byte";
    result.data[i] = static_cast<std::uint8_t>(text[i]);
  }
  result.size = static_cast<std::uint8_t>(N - 1);
  return result;
}

// A needle of machine-code bytes.
consteval needle byte_needle(std::initializer_list<std::uint8_t> values) {
  if (values.size() == 0 || values.size() > NEEDLE_MAX_SIZE) throw "needle length out of range";
  needle result;
  std::size_t i = 0;
  for (std::uint8_t value : values) {
    if (value == 0) throw "a needle holds no zero byte";
    result.data[i++] = value;
  }
  result.size = static_cast<std::uint8_t>(values.size());
  return result;
}

// The number of the needle that starts earliest among the first `window` positions of `data`
// (the lowest number at one position), or 0. A needle counts only when it ends within `data`;
// only positions holding the first needle's first byte are compared. Allocates nothing.
std::uint8_t find_signature(bytes data, std::uint16_t window, const needle_list& needles);

// The most needle lists one whole-data pass takes.
inline constexpr std::size_t EACH_SIGNATURE_MAX_LISTS = 8;

// Which of `lists` (at most EACH_SIGNATURE_MAX_LISTS) occur in `data`: bit k
// is set when find_signature(data, window, lists[k]) would find lists[k]. One pass over the
// data for all of them, where find_signature takes a pass each. Allocates nothing.
std::uint32_t find_each_signature(bytes data, std::uint16_t window,
                                  std::span<const needle_list> lists);
