// The signature searches: a single-byte scan for the key byte, whole needles compared only
// there; several needles over a whole head in one pass that tests two bytes at once.
#include "classify/signature_search.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define EXID_HAVE_AVX2_SCAN 1
#endif

std::uint8_t find_signature(bytes data, std::uint16_t window, const needle_list& needles) {
  if (window == 0 || needles.empty() || data.empty()) return 0;
  // Start positions past the end of the data can hold no needle, so the scan stops there.
  const std::size_t end = std::min<std::size_t>(window, data.size());
  const std::uint8_t key = needles.front().data[0];
  std::size_t position = 0;
  while (position < end) {
    const void* hit = std::memchr(data.data() + position, key, end - position);
    if (hit == nullptr) return 0;
    const auto candidate =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    for (std::size_t k = 0; k < needles.size(); ++k) {
      const needle& n = needles[k];
      // Most candidates fail on the second byte: test it before comparing the whole needle.
      if (n.size >= 2 && (candidate + 1 >= data.size() || data[candidate + 1] != n.data[1])) {
        continue;
      }
      if (matches_at(data, candidate, n.view())) return static_cast<std::uint8_t>(k + 1);
    }
    position = candidate + 1;
  }
  return 0;
}

namespace {

// One needle list at a time; for lists the vector pass cannot take, and hosts without it.
std::uint32_t find_each_by_list(bytes data, std::uint16_t window,
                                std::span<const needle_list> lists) {
  std::uint32_t found = 0;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    if (find_signature(data, window, lists[k]) != 0) found |= 1u << k;
  }
  return found;
}

#ifdef EXID_HAVE_AVX2_SCAN

// Tests 32 start positions at a time for the first two bytes of every needle at once: two
// 16-entry tables per byte, looked up by its low and its high half, give one bit per needle
// (a needle's bit is set in both halves' entries only for its own byte). The rare positions
// where a needle's two bytes match get the whole-needle compare. On code bytes a key byte
// turns up about every 256 bytes, which would stop a key-byte scan that often; a given pair
// turns up about once in 64 KiB.
__attribute__((target("avx2"))) std::uint32_t find_each_avx2(bytes data, std::size_t end,
                                                               std::span<const needle_list> lists) {
  constexpr std::size_t BLOCK = 32;
  alignas(16) std::uint8_t table[4][16] = {};  // first byte low, high; second byte low, high
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const needle& n = lists[k].front();
    const auto bit = static_cast<std::uint8_t>(1u << k);
    table[0][n.data[0] & 0x0F] |= bit;
    table[1][n.data[0] >> 4] |= bit;
    table[2][n.data[1] & 0x0F] |= bit;
    table[3][n.data[1] >> 4] |= bit;
  }
  __m256i lookup[4];
  for (int t = 0; t < 4; ++t) {
    lookup[t] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(table[t])));
  }
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  const std::uint32_t all = (1u << lists.size()) - 1;
  std::uint32_t found = 0;
  __m256i pending = _mm256_set1_epi8(static_cast<char>(all));
  const std::uint8_t* base = data.data();
  std::size_t position = 0;
  // Each block loads the bytes at [position, position + BLOCK] (one more for the second byte).
  for (; position < end && data.size() - position > BLOCK; position += BLOCK) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + position));
    const __m256i next =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + position + 1));
    const __m256i first = _mm256_and_si256(
        _mm256_shuffle_epi8(lookup[0], _mm256_and_si256(here, low_half)),
        _mm256_shuffle_epi8(lookup[1], _mm256_and_si256(_mm256_srli_epi16(here, 4), low_half)));
    const __m256i second = _mm256_and_si256(
        _mm256_shuffle_epi8(lookup[2], _mm256_and_si256(next, low_half)),
        _mm256_shuffle_epi8(lookup[3], _mm256_and_si256(_mm256_srli_epi16(next, 4), low_half)));
    const __m256i pairs = _mm256_and_si256(_mm256_and_si256(first, second), pending);
    if (_mm256_testz_si256(pairs, pairs)) continue;
    alignas(32) std::uint8_t lanes[BLOCK];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), pairs);
    // Positions at or past the window are not starts.
    const std::size_t starts = std::min(BLOCK, end - position);
    for (std::size_t lane = 0; lane < starts; ++lane) {
      for (std::uint32_t bits = lanes[lane] & ~found; bits != 0; bits &= bits - 1) {
        const auto k = static_cast<std::size_t>(__builtin_ctz(bits));
        if (matches_at(data, position + lane, lists[k].front().view())) found |= 1u << k;
      }
    }
    if (found == all) return found;
    pending = _mm256_set1_epi8(static_cast<char>(all & ~found));
  }
  // The last start positions, too close to the end of the data for a whole block.
  for (std::size_t k = 0; k < lists.size(); ++k) {
    if (found & (1u << k)) continue;
    for (std::size_t at = position; at < end; ++at) {
      if (matches_at(data, at, lists[k].front().view())) {
        found |= 1u << k;
        break;
      }
    }
  }
  return found;
}

bool host_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

}  // namespace

std::uint32_t find_each_signature(bytes data, std::uint16_t window,
                                  std::span<const needle_list> lists) {
  if (window == 0 || data.empty() || lists.empty()) return 0;
#ifdef EXID_HAVE_AVX2_SCAN
  bool vector_pass = host_has_avx2() && lists.size() <= EACH_SIGNATURE_MAX_LISTS;
  // The pass takes lists of one needle of at least two bytes.
  for (const needle_list& list : lists) {
    vector_pass = vector_pass && list.size() == 1 && list.front().size >= 2;
  }
  if (vector_pass) {
    return find_each_avx2(data, std::min<std::size_t>(window, data.size()), lists);
  }
#endif
  return find_each_by_list(data, window, lists);
}
