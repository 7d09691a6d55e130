// The signature searches: a single-byte scan for the key byte, whole needles compared only
// there; several needles over a whole head in one pass that tests two bytes at once.
#include "classify/signature_search.h"

#include <algorithm>
#include <cstring>

#include "classify/signature_passes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define EXID_HAVE_VECTOR_PASSES 1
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

// One needle list at a time; for lists the vector passes cannot take, and hosts without them.
std::uint32_t find_each_by_list(bytes data, std::uint16_t window,
                                std::span<const needle_list> lists) {
  std::uint32_t found = 0;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    if (find_signature(data, window, lists[k]) != 0) found |= 1u << k;
  }
  return found;
}

#ifdef EXID_HAVE_VECTOR_PASSES

// The vector passes test many start positions at once for the first two bytes of every needle:
// two 16-entry tables per byte, looked up by its low and by its high half, give one bit per
// needle, and a needle's bit is set in both halves' entries only for its own byte. The rare
// positions where a needle's two bytes match get the whole-needle compare. On code bytes a key
// byte turns up about every 256 bytes, which would stop a key-byte scan that often; a given
// pair turns up about once in 64 KiB.
struct pair_tables {
  // The first byte's low and high half, then the second byte's.
  alignas(16) std::uint8_t half[4][16] = {};
};

pair_tables make_pair_tables(std::span<const needle_list> lists) {
  pair_tables tables;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const needle& n = lists[k].front();
    const auto bit = static_cast<std::uint8_t>(1u << k);
    tables.half[0][n.data[0] & 0x0F] |= bit;
    tables.half[1][n.data[0] >> 4] |= bit;
    tables.half[2][n.data[1] & 0x0F] |= bit;
    tables.half[3][n.data[1] >> 4] |= bit;
  }
  return tables;
}

// The needles found among the candidates of one block: `lanes[i]` holds the bits of the needles
// whose first two bytes stand at `position + i`, for the lanes set in `lane_set`. Lanes at or
// past `end` are not start positions.
std::uint32_t confirm_candidates(bytes data, std::size_t position, std::size_t end,
                                 const std::uint8_t* lanes, std::uint64_t lane_set,
                                 std::span<const needle_list> lists, std::uint32_t found) {
  for (; lane_set != 0; lane_set &= lane_set - 1) {
    const auto lane = static_cast<std::size_t>(__builtin_ctzll(lane_set));
    if (position + lane >= end) break;
    for (std::uint32_t bits = lanes[lane] & ~found; bits != 0; bits &= bits - 1) {
      const auto k = static_cast<std::size_t>(__builtin_ctz(bits));
      if (matches_at(data, position + lane, lists[k].front().view())) found |= 1u << k;
    }
  }
  return found;
}

// The start positions from `position` to `end`, too close to the end of the data for a block.
std::uint32_t finish_by_position(bytes data, std::size_t position, std::size_t end,
                                 std::span<const needle_list> lists, std::uint32_t found) {
  for (std::size_t k = 0; k < lists.size(); ++k) {
    if (found & (1u << k)) continue;
    const needle& n = lists[k].front();
    for (std::size_t at = position; at < end; ++at) {
      if (data[at] == n.data[0] && matches_at(data, at, n.view())) {
        found |= 1u << k;
        break;
      }
    }
  }
  return found;
}

// The vector operations the passes are made of, one record per width. The byte shuffle looks
// up within each 16-byte lane, so every table is repeated in every lane. The register is
// wrapped in a record because the shared code below, which has no processor target of its
// own, hands it to and from these operations: GCC warns about and clang refuses a bare wide
// vector there. That code is always inlined into the pass of its width, compiled for that
// processor, so no such call is ever made from code without the target.
struct avx2_width {
  struct vector {
    __m256i v;
  };
  static constexpr std::size_t BLOCK = 32;
  // No load of part of a block: the last start positions are compared one by one.
  static constexpr bool PARTIAL_LOADS = false;
  __attribute__((target("avx2"))) static vector table(const std::uint8_t (&half)[16]) {
    return {_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(half)))};
  }
  __attribute__((target("avx2"))) static vector load(const std::uint8_t* at) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))};
  }
  __attribute__((target("avx2"))) static vector lookup(vector table, vector halves) {
    return {_mm256_shuffle_epi8(table.v, halves.v)};
  }
  __attribute__((target("avx2"))) static vector both(vector a, vector b) {
    return {_mm256_and_si256(a.v, b.v)};
  }
  __attribute__((target("avx2"))) static vector low_halves(vector a) {
    return {_mm256_and_si256(a.v, _mm256_set1_epi8(0x0F))};
  }
  __attribute__((target("avx2"))) static vector high_halves(vector a) {
    return low_halves({_mm256_srli_epi16(a.v, 4)});
  }
  __attribute__((target("avx2"))) static bool all_zero(vector a) {
    return _mm256_testz_si256(a.v, a.v);
  }
  // Bit i set when byte i is not zero.
  __attribute__((target("avx2"))) static std::uint64_t nonzero(vector a) {
    return ~static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(a.v, _mm256_setzero_si256())));
  }
  __attribute__((target("avx2"))) static void store(std::uint8_t* to, vector a) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), a.v);
  }
};

struct avx512_width {
  struct vector {
    __m512i v;
  };
  static constexpr std::size_t BLOCK = 64;
  static constexpr bool PARTIAL_LOADS = true;
  __attribute__((target("avx512bw"))) static vector table(const std::uint8_t (&half)[16]) {
    return {_mm512_maskz_broadcast_i32x4(0xFFFF,
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(half)))};
  }
  __attribute__((target("avx512bw"))) static vector load(const std::uint8_t* at) {
    return {_mm512_loadu_si512(at)};
  }
  // The `count` bytes at `at` (0 to BLOCK), zero bytes after them; nothing past them is read.
  __attribute__((target("avx512bw"))) static vector load_first(const std::uint8_t* at,
                                                               std::size_t count) {
    const __mmask64 present = count == BLOCK ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    return {_mm512_maskz_loadu_epi8(present, at)};
  }
  __attribute__((target("avx512bw"))) static vector lookup(vector table, vector halves) {
    return {_mm512_shuffle_epi8(table.v, halves.v)};
  }
  __attribute__((target("avx512bw"))) static vector both(vector a, vector b) {
    return {_mm512_and_si512(a.v, b.v)};
  }
  __attribute__((target("avx512bw"))) static vector low_halves(vector a) {
    return {_mm512_and_si512(a.v, _mm512_set1_epi8(0x0F))};
  }
  __attribute__((target("avx512bw"))) static vector high_halves(vector a) {
    return low_halves({_mm512_srli_epi16(a.v, 4)});
  }
  __attribute__((target("avx512bw"))) static bool all_zero(vector a) {
    return _mm512_test_epi8_mask(a.v, a.v) == 0;
  }
  __attribute__((target("avx512bw"))) static std::uint64_t nonzero(vector a) {
    return _mm512_test_epi8_mask(a.v, a.v);
  }
  __attribute__((target("avx512bw"))) static void store(std::uint8_t* to, vector a) {
    _mm512_store_si512(to, a.v);
  }
};

// The pair lookup of either width. Bit i set when some needle's first two bytes stand at lane i of `here` and `next` (the same
// bytes one on), with the needle bits of each lane stored in `lanes`.
template <typename W>
[[gnu::always_inline]] inline std::uint64_t pair_lanes(const typename W::vector (&tables)[4],
                                                       const typename W::vector& here,
                                                       const typename W::vector& next,
                                                       std::uint8_t* lanes) {
  const typename W::vector first = W::both(W::lookup(tables[0], W::low_halves(here)),
                                           W::lookup(tables[1], W::high_halves(here)));
  const typename W::vector second = W::both(W::lookup(tables[2], W::low_halves(next)),
                                            W::lookup(tables[3], W::high_halves(next)));
  const typename W::vector pairs = W::both(first, second);
  if (W::all_zero(pairs)) return 0;
  W::store(lanes, pairs);
  return W::nonzero(pairs);
}

// BLOCK start positions at a time. Where the width loads part of a block, the last block is
// loaded as far as the data goes, with zero bytes after it: no needle holds a zero byte, so
// they match nothing.
template <typename W>
[[gnu::always_inline]] inline std::uint32_t find_each_by_blocks(
    bytes data, std::size_t end, std::span<const needle_list> lists) {
  constexpr std::size_t BLOCK = W::BLOCK;
  const pair_tables halves = make_pair_tables(lists);
  typename W::vector tables[4];
  for (int t = 0; t < 4; ++t) tables[t] = W::table(halves.half[t]);
  const std::uint32_t all = (1u << lists.size()) - 1;
  std::uint32_t found = 0;
  const std::uint8_t* base = data.data();
  alignas(BLOCK) std::uint8_t lanes[BLOCK];
  std::size_t position = 0;
  // Whole blocks: the bytes at [position, position + BLOCK] (one more for the second byte).
  for (; position < end && data.size() - position > BLOCK; position += BLOCK) {
    const std::uint64_t lane_set =
        pair_lanes<W>(tables, W::load(base + position), W::load(base + position + 1), lanes);
    if (lane_set == 0) continue;
    found = confirm_candidates(data, position, end, lanes, lane_set, lists, found);
    if (found == all) return found;
  }
  if (position >= end) return found;
  if constexpr (!W::PARTIAL_LOADS) {
    return finish_by_position(data, position, end, lists, found);
  } else {
    const std::size_t left = data.size() - position;  // 1 to BLOCK
    const std::uint64_t lane_set =
        pair_lanes<W>(tables, W::load_first(base + position, left),
                      W::load_first(base + position + 1, left - 1), lanes);
    return confirm_candidates(data, position, end, lanes, lane_set, lists, found);
  }
}

__attribute__((target("avx2"))) std::uint32_t find_each_avx2(bytes data, std::size_t end,
                                                             std::span<const needle_list> lists) {
  return find_each_by_blocks<avx2_width>(data, end, lists);
}

__attribute__((target("avx512bw"))) std::uint32_t find_each_avx512(
    bytes data, std::size_t end, std::span<const needle_list> lists) {
  return find_each_by_blocks<avx512_width>(data, end, lists);
}

#endif

// The widest pass this host runs.
each_signature_pass widest_pass() {
  static const each_signature_pass widest = host_runs(each_signature_pass::avx512)
                                                ? each_signature_pass::avx512
                                            : host_runs(each_signature_pass::avx2)
                                                ? each_signature_pass::avx2
                                                : each_signature_pass::by_list;
  return widest;
}

}  // namespace

bool host_runs(each_signature_pass pass) {
  switch (pass) {
    case each_signature_pass::by_list:
      return true;
#ifdef EXID_HAVE_VECTOR_PASSES
    case each_signature_pass::avx2:
      return __builtin_cpu_supports("avx2");
    case each_signature_pass::avx512:
      return __builtin_cpu_supports("avx512bw");
#endif
    default:
      return false;
  }
}

std::uint32_t find_each_signature_by(each_signature_pass pass, bytes data, std::uint16_t window,
                                     std::span<const needle_list> lists) {
  if (window == 0 || data.empty() || lists.empty()) return 0;
  bool vector_pass = pass != each_signature_pass::by_list && host_runs(pass) &&
                     lists.size() <= EACH_SIGNATURE_MAX_LISTS;
  // The vector passes take lists of one needle of at least two bytes.
  for (const needle_list& list : lists) {
    vector_pass = vector_pass && list.size() == 1 && list.front().size >= 2;
  }
  if (!vector_pass) return find_each_by_list(data, window, lists);
#ifdef EXID_HAVE_VECTOR_PASSES
  const std::size_t end = std::min<std::size_t>(window, data.size());
  return pass == each_signature_pass::avx512 ? find_each_avx512(data, end, lists)
                                             : find_each_avx2(data, end, lists);
#else
  return find_each_by_list(data, window, lists);
#endif
}

std::uint32_t find_each_signature(bytes data, std::uint16_t window,
                                  std::span<const needle_list> lists) {
  return find_each_signature_by(widest_pass(), data, window, lists);
}
