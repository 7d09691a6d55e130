// The ARC and PAK decoders: the run-length stage, Huffman squeezing, the three kinds of LZW and
// PAK's LZ77. Every table has a fixed size, every walk through a table is bounded, and the
// output stops at the bytes wanted.
#include "dos/arc_decoders.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

namespace {

using bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t RUN_MARK = 0x90;

// Where decoded bytes go as they are: false from `put` once the bytes wanted have come.
struct plain_sink {
  std::vector<std::uint8_t>& out;
  std::size_t want;
  bool damaged = false;
  bool put(std::uint8_t c) {
    out.push_back(c);
    return out.size() < want;
  }
};

// Undoes the run-length code on the way out: 0x90 n makes a run of n of the byte before (n - 1
// more of it), 0x90 0 stands for 0x90 itself and leaves the byte before as it was.
struct run_sink {
  std::vector<std::uint8_t>& out;
  std::size_t want;
  bool damaged = false;
  bool in_run = false;
  bool have_last = false;
  std::uint8_t last = 0;
  bool put(std::uint8_t c) {
    if (in_run) {
      in_run = false;
      if (c == 0) {
        out.push_back(RUN_MARK);
      } else if (!have_last) {
        damaged = true;  // a run with no byte to repeat
        return false;
      } else {
        out.insert(out.end(), std::min<std::size_t>(c - 1u, want - out.size()), last);
      }
    } else if (c == RUN_MARK) {
      in_run = true;
      return true;
    } else {
      out.push_back(c);
      last = c;
      have_last = true;
    }
    return out.size() < want;
  }
};

// Bits taken lowest first from each byte.
struct low_bits {
  bytes data;
  std::size_t pos = 0;  // in bits
  bool have(unsigned count) const { return data.size() * 8 - pos >= count; }
  // The next `count` (at most 16) bits, the first one lowest; the caller checked `have`.
  unsigned take(unsigned count) {
    unsigned value = 0;
    for (unsigned i = 0; i < count;) {
      const std::size_t byte = pos >> 3;
      const unsigned shift = pos & 7;
      const unsigned step = std::min(8 - shift, count - i);
      value |= ((data[byte] >> shift) & ((1u << step) - 1)) << i;
      i += step;
      pos += step;
    }
    return value;
  }
};

void copy_stored(bytes packed, std::vector<std::uint8_t>& out, std::size_t want) {
  const std::size_t n = std::min(want, packed.size());
  out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
}

template <class Sink>
void feed(bytes packed, Sink& sink) {
  for (const std::uint8_t c : packed) {
    if (!sink.put(c)) return;
  }
}

// Squeezed: a node count (little-endian word, below 257), that many nodes of two signed
// little-endian children (a negative child -(v + 1) is the byte v; v = 256 ends the data), then
// the codes from node 0, lowest bit first.
template <class Sink>
void unsqueeze(bytes packed, Sink& sink) {
  constexpr int END_OF_DATA = 256;
  if (packed.size() < 2) {
    sink.damaged = true;
    return;
  }
  const std::size_t count = packed[0] | packed[1] << 8;
  if (count > 256 || packed.size() - 2 < count * 4) {
    sink.damaged = true;
    return;
  }
  std::array<std::array<int, 2>, 256> nodes;
  nodes[0] = {-(END_OF_DATA + 1), -(END_OF_DATA + 1)};  // no nodes: an empty member
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t side = 0; side < 2; ++side) {
      const std::size_t at = 2 + i * 4 + side * 2;
      nodes[i][side] = static_cast<std::int16_t>(packed[at] | packed[at + 1] << 8);
    }
  }
  const std::size_t node_limit = std::max<std::size_t>(count, 1);
  low_bits in{packed.subspan(2 + count * 4)};
  for (;;) {
    int node = 0;
    do {
      if (!in.have(1)) return;
      node = nodes[static_cast<std::size_t>(node)][in.take(1)];
      if (node >= 0 && static_cast<std::size_t>(node) >= node_limit) {
        sink.damaged = true;
        return;
      }
    } while (node >= 0);
    const int value = -(node + 1);
    if (value == END_OF_DATA) return;
    if (value > END_OF_DATA) {
      sink.damaged = true;
      return;
    }
    if (!sink.put(static_cast<std::uint8_t>(value))) return;
  }
}

// Codes of a dynamic LZW, lowest bit first, read as the packer wrote them: in groups of as many
// bytes as the code has bits, a group's unused codes left behind whenever the width changes or
// the table is cleared.
struct grouped_codes {
  bytes data;
  std::size_t pos = 0;  // the next byte to load
  std::array<std::uint8_t, 16 + 2> group{};
  std::size_t group_bits = 0;
  std::size_t bit = 0;
  unsigned width = 9;
  bool reload = true;
  // The next code, or -1 at the end of the data.
  int next() {
    if (reload || bit + width > group_bits) {
      const std::size_t n = std::min<std::size_t>(width, data.size() - pos);
      group.fill(0);
      if (n > 0) std::memcpy(group.data(), data.data() + pos, n);
      pos += n;
      group_bits = n * 8;
      bit = 0;
      reload = false;
      if (group_bits < width) return -1;
    }
    const std::size_t byte = bit >> 3;
    const std::uint32_t window = group[byte] | group[byte + 1] << 8 | group[byte + 2] << 16;
    const int code = static_cast<int>((window >> (bit & 7)) & ((1u << width) - 1));
    bit += width;
    return code;
  }
};

// Puts the bytes of `code`'s string on `stack`, the last one first, and gives their count.
// `code` is at most `next_free`, the entry this step makes, whose string is that of `previous`
// and its own first byte `first` again.
std::size_t spell_dynamic_code(const std::vector<std::uint16_t>& prefix,
                               const std::vector<std::uint8_t>& suffix, int code, int previous,
                               int next_free, std::uint8_t first, std::uint8_t* stack) {
  std::size_t depth = 0;
  int walk = code;
  if (code == next_free) {
    stack[depth++] = first;
    walk = previous;
  }
  while (walk > 0xFF) {
    stack[depth++] = suffix[static_cast<std::size_t>(walk)];
    walk = prefix[static_cast<std::size_t>(walk)];
  }
  stack[depth++] = static_cast<std::uint8_t>(walk);
  return depth;
}

// Crunched (method 8) and squashed (9): LZW of 9 bits up to `max_bits`, code 256 clears the
// table, 257 is the first code made.
template <class Sink>
void uncrunch_dynamic(bytes packed, unsigned max_bits, Sink& sink) {
  constexpr int CLEAR = 256;
  constexpr int FIRST_FREE = 257;
  const int table_size = 1 << max_bits;
  std::vector<std::uint16_t> prefix(static_cast<std::size_t>(table_size));
  std::vector<std::uint8_t> suffix(static_cast<std::size_t>(table_size));
  std::vector<std::uint8_t> stack(static_cast<std::size_t>(table_size) + 1);
  grouped_codes in{packed};
  int next_free = FIRST_FREE;
  int previous = -1;
  std::uint8_t first = 0;  // the first byte of the previous code's string
  for (;;) {
    const int code = in.next();
    if (code < 0) return;
    if (code == CLEAR) {
      next_free = FIRST_FREE;
      in.width = 9;
      in.reload = true;
      previous = -1;
      continue;
    }
    if (previous < 0) {
      if (code > 0xFF) {
        sink.damaged = true;
        return;
      }
      first = static_cast<std::uint8_t>(code);
      previous = code;
      if (!sink.put(first)) return;
      continue;
    }
    if (code > next_free) {
      sink.damaged = true;
      return;
    }
    std::size_t depth =
        spell_dynamic_code(prefix, suffix, code, previous, next_free, first, stack.data());
    first = stack[depth - 1];
    while (depth > 0) {
      if (!sink.put(stack[--depth])) return;
    }
    if (next_free < table_size) {
      prefix[static_cast<std::size_t>(next_free)] = static_cast<std::uint16_t>(previous);
      suffix[static_cast<std::size_t>(next_free)] = first;
      ++next_free;
      if (in.width < max_bits && next_free > (1 << in.width) - 1) {
        ++in.width;
        in.reload = true;
      }
    }
    previous = code;
  }
}

// The string table of the old crunching: 4096 entries placed by a hash of the string before
// and the byte that follows, collisions chained and then probed from 101 entries on.
struct hashed_table {
  static constexpr std::uint16_t NO_PREDECESSOR = 0xFFFF;
  static constexpr std::size_t SIZE = 4096;
  std::array<std::uint16_t, SIZE> next{};
  std::array<std::uint16_t, SIZE> predecessor{};
  std::array<std::uint8_t, SIZE> follower{};
  std::array<bool, SIZE> used{};
  bool fast = false;  // the faster hash of method 7

  std::uint16_t hash(std::uint16_t pred, std::uint8_t foll) const {
    const std::uint32_t key = (pred + foll) & 0xFFFF;
    if (fast) return static_cast<std::uint16_t>((key * 15073) & 0x0FFF);
    const std::uint32_t square = (key | 0x0800) * (key | 0x0800);  // the middle 12 bits of it
    return static_cast<std::uint16_t>((square >> 6) & 0x0FFF);
  }
  // Enters the string and gives its code. Called at most SIZE times, so a free entry is left.
  std::uint16_t place(std::uint16_t pred, std::uint8_t foll) {
    std::uint16_t slot = hash(pred, foll);
    if (used[slot]) {
      for (std::size_t steps = 0; next[slot] != 0 && steps < SIZE; ++steps) slot = next[slot];
      std::uint16_t free_slot = (slot + 101) & 0x0FFF;
      while (used[free_slot]) free_slot = (free_slot + 1) & 0x0FFF;
      next[slot] = free_slot;
      slot = free_slot;
    }
    used[slot] = true;
    next[slot] = 0;
    predecessor[slot] = pred;
    follower[slot] = foll;
    return slot;
  }
};

// 12-bit codes, highest bit first, two in three bytes.
struct twelve_bit_codes {
  bytes data;
  std::size_t pos = 0;
  bool half = false;
  std::uint8_t pending = 0;
  int next() {
    if (!half) {
      if (data.size() - pos < 2) return -1;
      const int code = data[pos] << 4 | data[pos + 1] >> 4;
      pending = data[pos + 1] & 0x0F;
      pos += 2;
      half = true;
      return code;
    }
    if (pos >= data.size()) return -1;
    half = false;
    return pending << 8 | data[pos++];
  }
};

// Crunched, the old ways (methods 5 to 7): fixed 12-bit codes into the hashed table, the single
// bytes entered first; no clearing, the table fills and stays.
template <class Sink>
void uncrunch_hashed(bytes packed, bool fast_hash, Sink& sink) {
  auto table = std::make_unique<hashed_table>();
  table->fast = fast_hash;
  for (unsigned c = 0; c < 256; ++c) {
    table->place(hashed_table::NO_PREDECESSOR, static_cast<std::uint8_t>(c));
  }
  std::size_t room = hashed_table::SIZE - 256;
  std::array<std::uint8_t, hashed_table::SIZE + 1> stack;
  twelve_bit_codes in{packed};
  int previous = in.next();
  if (previous < 0) return;
  if (!table->used[static_cast<std::size_t>(previous)]) {
    sink.damaged = true;
    return;
  }
  std::uint8_t first = table->follower[static_cast<std::size_t>(previous)];
  if (!sink.put(first)) return;
  for (;;) {
    const int code = in.next();
    if (code < 0) return;
    std::size_t depth = 0;
    std::size_t walk = static_cast<std::size_t>(code);
    const bool unknown = !table->used[walk];
    if (unknown) {
      stack[depth++] = first;  // the string before and its own first byte again
      walk = static_cast<std::size_t>(previous);
    }
    while (table->predecessor[walk] != hashed_table::NO_PREDECESSOR) {
      if (depth >= hashed_table::SIZE) {
        sink.damaged = true;
        return;
      }
      stack[depth++] = table->follower[walk];
      walk = table->predecessor[walk];
    }
    first = table->follower[walk];
    stack[depth++] = first;
    if (room > 0) {
      const std::uint16_t made = table->place(static_cast<std::uint16_t>(previous), first);
      --room;
      // An unknown code is valid only as the entry that this very step makes.
      if (unknown && made != code) {
        sink.damaged = true;
        return;
      }
    } else if (unknown) {
      sink.damaged = true;
      return;
    }
    while (depth > 0) {
      if (!sink.put(stack[--depth])) return;
    }
    previous = code;
  }
}

// The tables of crushing: each code's parent (-1 for a byte) and last byte, its use count, which
// of the last WINDOW codes were strings, and a stack to spell a string out on.
struct crush_tables {
  static constexpr int SIZE = 8192;
  static constexpr int FIRST_STRING = 0x101;
  static constexpr int WINDOW = 500;
  std::array<std::int16_t, SIZE> parent;
  std::array<std::uint8_t, SIZE> byte;
  std::array<std::uint8_t, SIZE> usage{};
  std::array<bool, WINDOW> was_string{};
  std::array<std::uint8_t, SIZE + 1> stack;
};

// The next code of a crushed stream, or -1 at its end: with the flag bit, a byte or (flag 1) a
// string code less 256; without it, `width` bits, a byte inverted. Inline, as it runs for
// every code.
inline int next_crush_code(low_bits& in, bool flag_bit, unsigned width) {
  if (flag_bit) {
    if (!in.have(1)) return -1;
    const bool string = in.take(1) != 0;
    const unsigned bits = string ? width : 8;
    if (!in.have(bits)) return -1;
    return static_cast<int>(in.take(bits)) + (string ? 256 : 0);
  }
  if (!in.have(width)) return -1;
  const int code = static_cast<int>(in.take(width));
  return code < 256 ? code ^ 0xFF : code;
}

// The first byte of `code`'s string, or -1 when its chain does not end.
int crush_first_byte(const crush_tables& t, int code) {
  for (int steps = 0; steps < crush_tables::SIZE; ++steps) {
    const int up = t.parent[static_cast<std::size_t>(code)];
    if (up < 0) return static_cast<int>(t.byte[static_cast<std::size_t>(code)]);
    code = up;
  }
  return -1;
}

// Marks `code` and every code of its string as just used; false when its chain does not end.
bool mark_crush_use(crush_tables& t, int code) {
  for (int steps = 0; code >= 0; ++steps) {
    if (steps >= crush_tables::SIZE) return false;
    t.usage[static_cast<std::size_t>(code)] = 4;
    code = t.parent[static_cast<std::size_t>(code)];
  }
  return true;
}

// The entry made anew once the table is full: the least used one after `usage_at`, every entry
// passed over aging by one, the first to reach 0 ending the search; `usage_at` moves to where it
// ended.
int least_used_crush_entry(crush_tables& t, int& usage_at) {
  int least = usage_at;
  int least_usage = INT_MAX;
  int at = usage_at;
  do {
    if (++at == crush_tables::SIZE) at = crush_tables::FIRST_STRING;
    std::uint8_t& use = t.usage[static_cast<std::size_t>(at)];
    if (use < least_usage) {
      least = at;
      least_usage = use;
    }
    if (--use == 0) break;
  } while (at != usage_at);
  usage_at = at;
  return least;
}

// Puts `code`'s string out through `sink`; false when the sink wants no more or the chain does
// not end (the data damaged).
template <class Sink>
bool put_crush_string(crush_tables& t, int code, Sink& sink) {
  std::size_t depth = 0;
  for (int walk = code; walk >= 0; walk = t.parent[static_cast<std::size_t>(walk)]) {
    if (depth >= static_cast<std::size_t>(crush_tables::SIZE)) {
      sink.damaged = true;
      return false;
    }
    t.stack[depth++] = t.byte[static_cast<std::size_t>(walk)];
  }
  while (depth > 0) {
    if (!sink.put(t.stack[--depth])) return false;
  }
  return true;
}

// Crushed (PAK method 10): LZW of up to 8192 codes and 1 to 13 bits, code 256 the end. While
// strings are few among the last 500 codes, a flag bit comes first (0: an 8-bit byte, 1: a
// string code less 256); else every code has the same width and bytes come inverted. Once the
// table is full the least used entry is made anew.
template <class Sink>
void uncrush(bytes packed, Sink& sink) {
  constexpr int SIZE = crush_tables::SIZE;
  constexpr int END_CODE = 256;
  constexpr int FIRST_STRING = crush_tables::FIRST_STRING;
  auto t = std::make_unique<crush_tables>();
  for (int i = 0; i < SIZE; ++i) {
    t->parent[static_cast<std::size_t>(i)] = i < 256 ? -1 : 0;
    t->byte[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  }
  low_bits in{packed};
  int count = FIRST_STRING;  // codes in use
  int previous = -1;
  unsigned width = 1;
  int next_bump = 2;
  bool flag_bit = true;
  int recent_strings = 0;
  int window_at = 0;
  int usage_at = FIRST_STRING;
  for (;;) {
    const int code = next_crush_code(in, flag_bit, width);
    if (code < 0 || code == END_CODE) return;
    const bool full = count == SIZE;
    // The new entry of a code not yet made is marked as it is made.
    if (code > count || (code == count && (full || previous < 0)) ||
        (code < count && !mark_crush_use(*t, code))) {
      sink.damaged = true;
      return;
    }
    if (t->was_string[static_cast<std::size_t>(window_at)]) --recent_strings;
    t->was_string[static_cast<std::size_t>(window_at)] = code > 0xFF;
    if (code > 0xFF) ++recent_strings;
    window_at = (window_at + 1) % crush_tables::WINDOW;
    const bool many_bytes = recent_strings < 375;
    if (many_bytes != flag_bit) {
      flag_bit = many_bytes;
      next_bump = (1 << width) - (flag_bit ? 0 : 256);
    }
    if (previous >= 0) {
      const int entry = full ? least_used_crush_entry(*t, usage_at) : count++;
      t->parent[static_cast<std::size_t>(entry)] = static_cast<std::int16_t>(previous);
      const int lead = crush_first_byte(*t, full || code < entry ? code : previous);
      if (lead < 0) {
        sink.damaged = true;
        return;
      }
      t->byte[static_cast<std::size_t>(entry)] = static_cast<std::uint8_t>(lead);
      t->usage[static_cast<std::size_t>(entry)] = 2;
    }
    previous = code;
    if (!put_crush_string(*t, code, sink)) return;
    if (count - FIRST_STRING >= next_bump) {
      ++width;
      next_bump = (1 << width) - (flag_bit ? 0 : 256);
    }
  }
}

// The fixed code of a distilled match's high distance bits: code (lowest bit first) and length
// of each of the 64 values.
constexpr std::array<std::uint8_t, 64> DISTANCE_CODES = {
    0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
    0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
    0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
    0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff,
};
constexpr unsigned distance_code_length(std::size_t value) {
  return value < 1 ? 3 : value < 4 ? 4 : value < 12 ? 5 : value < 24 ? 6 : value < 48 ? 7 : 8;
}

// value + 1 of each (length, code) pair of the distance code, 0 where none.
constexpr auto DISTANCE_LOOKUP = [] {
  std::array<std::array<std::uint8_t, 256>, 9> lookup{};
  for (std::size_t v = 0; v < DISTANCE_CODES.size(); ++v) {
    lookup[distance_code_length(v)][DISTANCE_CODES[v]] = static_cast<std::uint8_t>(v + 1);
  }
  return lookup;
}();

// The distance of a distilled match when `done` bytes have come: its high part in the fixed
// code, then more low bits the more has come; nothing when the bits are not there or no code
// matches.
std::optional<std::size_t> distill_distance(low_bits& in, std::size_t done) {
  unsigned high = 0;
  for (unsigned code = 0, bits = 1;; ++bits) {
    if (bits > 8 || !in.have(1)) return std::nullopt;
    code |= in.take(1) << (bits - 1);
    high = DISTANCE_LOOKUP[bits][code];
    if (high != 0) break;
  }
  unsigned low_count = 0;
  for (std::size_t edge = 0x40; low_count < 7 && done + 0x3C >= edge; edge <<= 1) ++low_count;
  if (!in.have(low_count)) return std::nullopt;
  return ((high - 1u) << low_count) + in.take(low_count) + 1;
}

// Distilled (PAK method 11): a node count (little-endian word, at most 0x274), the width of a
// node in bits, the nodes (two children per inner node, a child at or past the count being the
// leaf count less it), then the symbols: a byte, 256 the end, or a match of symbol - 254 bytes
// whose distance comes as a fixed-code high part and more low bits the more has come.
void undistill(bytes packed, plain_sink& sink) {
  constexpr std::size_t MAX_NODES = 0x274;
  if (packed.size() < 3) {
    sink.damaged = true;
    return;
  }
  const std::size_t count = packed[0] | packed[1] << 8;
  const unsigned node_bits = packed[2];
  if (count < 2 || count > MAX_NODES || node_bits == 0 || node_bits > 16) {
    sink.damaged = true;
    return;
  }
  low_bits in{packed.subspan(3)};
  std::array<std::uint16_t, MAX_NODES> nodes;
  for (std::size_t i = 0; i < count; ++i) {
    if (!in.have(node_bits)) {
      sink.damaged = true;
      return;
    }
    nodes[i] = static_cast<std::uint16_t>(in.take(node_bits));
  }
  std::vector<std::uint8_t>& out = sink.out;
  for (;;) {
    std::size_t node = count - 2;
    for (;;) {
      if (!in.have(1)) return;
      const std::size_t at = node + in.take(1);
      if (at >= count) {
        sink.damaged = true;
        return;
      }
      node = nodes[at];
      if (node >= count) break;
    }
    const std::size_t symbol = node - count;
    if (symbol < 256) {
      if (!sink.put(static_cast<std::uint8_t>(symbol))) return;
      continue;
    }
    if (symbol == 256) return;
    const std::size_t length = symbol - 0x101 + 3;
    const std::optional<std::size_t> distance = distill_distance(in, out.size());
    if (!distance) {
      sink.damaged = true;
      return;
    }
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t at = out.size();
      const std::uint8_t c = at >= *distance ? out[at - *distance] : 0;  // before the start: zeros
      if (!sink.put(c)) return;
    }
  }
}

template <class Sink>
void decode_with(const packed_member& member, bytes packed, Sink& sink) {
  switch (member.method) {
    case ARC_PACKED: feed(packed, sink); break;
    case ARC_SQUEEZED: unsqueeze(packed, sink); break;
    case ARC_CRUNCHED_OLD:
    case ARC_CRUNCHED_OLD_RLE: uncrunch_hashed(packed, false, sink); break;
    case ARC_CRUNCHED_FAST: uncrunch_hashed(packed, true, sink); break;
    case ARC_CRUNCHED:
      // The packer's code width comes first; it only ever wrote 12.
      if (packed.empty() || packed[0] != 12) {
        sink.damaged = true;
        return;
      }
      uncrunch_dynamic(packed.subspan(1), 12, sink);
      break;
    case ARC_SQUASHED: uncrunch_dynamic(packed, 13, sink); break;
    case ARC_CRUSHED: uncrush(packed, sink); break;
    default: sink.damaged = true; break;
  }
}

}  // namespace

decode_status decode_arc_member(const packed_member& member, std::span<const std::uint8_t> packed,
                                std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(member.size, limit));
  if (member.method == ARC_STORED_OLD || member.method == ARC_STORED) {
    copy_stored(packed, out, want);
    return out.size() >= want ? DECODE_OK : DECODE_DAMAGED;
  }
  if (member.method < ARC_STORED_OLD || member.method > ARC_DISTILLED) return DECODE_DAMAGED;
  if (want == 0) return DECODE_OK;
  out.reserve(std::min<std::size_t>(want, std::size_t{1} << 20));
  bool damaged;
  switch (member.method) {
    case ARC_CRUNCHED_OLD:
    case ARC_SQUASHED:
    case ARC_DISTILLED: {
      plain_sink sink{out, want};
      if (member.method == ARC_DISTILLED) {
        undistill(packed, sink);
      } else {
        decode_with(member, packed, sink);
      }
      damaged = sink.damaged;
      break;
    }
    default: {
      run_sink sink{out, want};
      decode_with(member, packed, sink);
      damaged = sink.damaged;
      break;
    }
  }
  return !damaged && out.size() >= want ? DECODE_OK : DECODE_DAMAGED;
}
