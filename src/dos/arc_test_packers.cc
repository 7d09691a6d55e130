// Test-only packers for ARC and PAK methods, written from the formats as the unpackers read
// them, and the archive builder.
#include "dos/arc_test_packers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <utility>

namespace {

// Bits written lowest first into each byte.
struct bit_writer {
  byte_string out;
  unsigned used = 0;  // bits of the last byte in use
  void put(unsigned value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (used == 0) out.push_back(0);
      out.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << used);
      used = (used + 1) & 7;
    }
  }
};

}  // namespace

std::uint16_t arc_crc16(const byte_string& data) {
  std::uint16_t crc = 0;
  for (const std::uint8_t c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

byte_string pack_runs(const byte_string& data) {
  byte_string out;
  for (std::size_t i = 0; i < data.size();) {
    const std::uint8_t c = data[i];
    std::size_t run = 1;
    while (i + run < data.size() && data[i + run] == c && run < 255) ++run;
    if (c == 0x90) {
      // The unpacker repeats the last byte other than 0x90, so each 0x90 goes alone.
      out.push_back(0x90);
      out.push_back(0);
      ++i;
      continue;
    }
    out.push_back(c);
    if (run >= 3) {
      out.push_back(0x90);
      out.push_back(static_cast<std::uint8_t>(run));
      i += run;
    } else {
      ++i;
    }
  }
  return out;
}

byte_string crunch_hashed(const byte_string& data, bool fast) {
  constexpr std::uint16_t NONE = 0xFFFF;
  struct slot {
    bool used = false;
    std::uint16_t next = 0;
  };
  std::vector<slot> table(4096);
  std::map<std::pair<std::uint16_t, std::uint8_t>, std::uint16_t> codes;
  auto hash = [fast](std::uint16_t pred, std::uint8_t foll) -> std::uint16_t {
    const std::uint32_t key = (pred + foll) & 0xFFFF;
    if (fast) return (key * 15073) & 0xFFF;
    const std::uint32_t k = key | 0x800;
    return ((k * k) >> 6) & 0xFFF;
  };
  auto enter = [&](std::uint16_t pred, std::uint8_t foll) {
    std::uint16_t at = hash(pred, foll);
    if (table[at].used) {
      while (table[at].next != 0) at = table[at].next;
      std::uint16_t free_at = (at + 101) & 0xFFF;
      while (table[free_at].used) free_at = (free_at + 1) & 0xFFF;
      table[at].next = free_at;
      at = free_at;
    }
    table[at] = {true, 0};
    codes[{pred, foll}] = at;
  };
  for (unsigned c = 0; c < 256; ++c) enter(NONE, static_cast<std::uint8_t>(c));
  int room = 4096 - 256;
  std::vector<std::uint16_t> emitted;
  for (std::size_t i = 0; i < data.size();) {
    std::uint16_t code = codes.at({NONE, data[i]});
    std::size_t j = i + 1;
    while (j < data.size()) {
      auto found = codes.find({code, data[j]});
      if (found == codes.end()) break;
      code = found->second;
      ++j;
    }
    emitted.push_back(code);
    if (j < data.size() && room > 0) {
      enter(code, data[j]);
      --room;
    }
    i = j;
  }
  byte_string out;
  for (std::size_t k = 0; k < emitted.size(); k += 2) {
    const std::uint16_t a = emitted[k];
    const std::uint16_t b = k + 1 < emitted.size() ? emitted[k + 1] : 0;
    out.push_back(static_cast<std::uint8_t>(a >> 4));
    out.push_back(static_cast<std::uint8_t>((a & 0xF) << 4 | (b >> 8)));
    if (k + 1 < emitted.size()) out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

std::optional<byte_string> crush(const byte_string& data) {
  constexpr int SIZE = 8192;
  constexpr int FIRST = 0x101;
  struct model {
    std::array<int, SIZE> parent{};
    std::array<std::uint8_t, SIZE> byte{};
    std::array<std::uint8_t, SIZE> usage{};
    std::array<bool, 500> ring{};
  };
  auto m = std::make_unique<model>();
  for (int i = 0; i < SIZE; ++i) {
    m->parent[i] = i < 256 ? -1 : 0;
    m->byte[i] = static_cast<std::uint8_t>(i);
  }
  std::map<std::pair<int, std::uint8_t>, int> child;
  auto string_of = [&](int code) {
    byte_string s;
    for (int c = code; c >= 0 && s.size() <= SIZE; c = m->parent[c]) s.push_back(m->byte[c]);
    std::reverse(s.begin(), s.end());
    return s;
  };
  int count = FIRST, previous = -1, recent = 0, ring_at = 0, usage_at = FIRST;
  unsigned width = 1;
  int bump = 2;
  bool flag = true;
  bit_writer out;
  auto write_code = [&](int code) {
    if (flag) {
      out.put(code >= 256 ? 1 : 0, 1);
      if (code >= 256) {
        out.put(static_cast<unsigned>(code - 256), width);
      } else {
        out.put(static_cast<unsigned>(code), 8);
      }
    } else {
      out.put(static_cast<unsigned>(code < 256 ? code ^ 0xFF : code), width);
    }
  };
  for (std::size_t i = 0; i < data.size();) {
    // The longest string the table holds, or the one the next step makes of the string before.
    int code = data[i];
    std::size_t length = 1;
    while (i + length < data.size()) {
      auto found = child.find({code, data[i + length]});
      if (found == child.end()) break;
      code = found->second;
      ++length;
    }
    auto coded = [&](int c) { return flag ? (c >= 256 ? c - 256 : 0) : (c < 256 ? c ^ 0xFF : c); };
    if (previous >= 0 && count < SIZE && coded(count) < (1 << width)) {
      byte_string pending = string_of(previous);
      pending.push_back(pending.front());
      if (pending.size() > length && i + pending.size() <= data.size() &&
          std::equal(pending.begin(), pending.end(), data.begin() + static_cast<std::ptrdiff_t>(i))) {
        code = count;
        length = pending.size();
      }
    }
    if (coded(code) >= (1 << width)) return std::nullopt;
    write_code(code);
    if (code < count) {
      for (int mark = code; mark >= 0; mark = m->parent[mark]) m->usage[mark] = 4;
    }
    if (m->ring[ring_at]) --recent;
    m->ring[ring_at] = code > 0xFF;
    if (code > 0xFF) ++recent;
    ring_at = (ring_at + 1) % 500;
    if ((recent < 375) != flag) {
      flag = recent < 375;
      bump = (1 << width) - (flag ? 0 : 256);
    }
    auto set_entry = [&](int at, int up, std::uint8_t b) {
      if (at < count || count == SIZE) {
        auto old = child.find({m->parent[at], m->byte[at]});
        if (old != child.end() && old->second == at) child.erase(old);
      }
      m->parent[at] = up;
      m->byte[at] = b;
      child.emplace(std::make_pair(up, b), at);
    };
    if (previous < 0) {
      previous = code;
    } else if (count < SIZE) {
      const std::uint8_t lead = string_of(code < count ? code : previous).front();
      set_entry(count, previous, lead);
      ++count;
      m->usage[count - 1] = 2;
      previous = code;
    } else {
      int least = usage_at, least_usage = INT_MAX, at = usage_at;
      do {
        if (++at == SIZE) at = FIRST;
        if (m->usage[at] < least_usage) {
          least = at;
          least_usage = m->usage[at];
        }
        if (--m->usage[at] == 0) break;
      } while (at != usage_at);
      usage_at = at;
      const int old_parent = m->parent[least];
      m->parent[least] = previous;
      const std::uint8_t lead = string_of(code).front();
      m->parent[least] = old_parent;
      set_entry(least, previous, lead);
      m->usage[least] = 2;
      previous = code;
    }
    const byte_string made = string_of(code);
    if (made.size() != length ||
        !std::equal(made.begin(), made.end(), data.begin() + static_cast<std::ptrdiff_t>(i))) {
      return std::nullopt;
    }
    i += length;
    if (count - FIRST >= bump) {
      ++width;
      bump = (1 << width) - (flag ? 0 : 256);
    }
  }
  write_code(256);
  return out.out;
}

byte_string distill(const byte_string& data) {
  constexpr unsigned LONGEST = 60;
  constexpr unsigned SYMBOLS = 257 + (LONGEST - 2);  // bytes, the end, lengths 3 to 60
  constexpr std::array<std::uint8_t, 64> DISTANCE_CODES = {
      0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05,
      0x09, 0x0d, 0x15, 0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07,
      0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27, 0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b,
      0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b, 0x0f, 0x1f, 0x2f, 0x3f,
      0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff};
  auto distance_length = [](unsigned v) {
    return v < 1 ? 3u : v < 4 ? 4u : v < 12 ? 5u : v < 24 ? 6u : v < 48 ? 7u : 8u;
  };
  // The tree: leaves paired off in a queue, each pair an inner node of two entries.
  const unsigned inner = SYMBOLS - 1;
  const unsigned entries = inner * 2;
  std::vector<unsigned> nodes(entries);
  std::deque<unsigned> queue;  // entry values: a leaf is entries + symbol, an inner node its index
  for (unsigned s = 0; s < SYMBOLS; ++s) queue.push_back(entries + s);
  unsigned made = 0;
  while (queue.size() > 1) {
    nodes[made * 2] = queue.front();
    queue.pop_front();
    nodes[made * 2 + 1] = queue.front();
    queue.pop_front();
    queue.push_back(made * 2);
    ++made;
  }
  // Each symbol's path from the root, first bit first.
  std::vector<std::pair<unsigned, unsigned>> path(SYMBOLS);  // bits, length
  std::vector<std::pair<unsigned, std::pair<unsigned, unsigned>>> stack = {{entries - 2, {0, 0}}};
  while (!stack.empty()) {
    const auto [node, bits] = stack.back();
    stack.pop_back();
    for (unsigned side = 0; side < 2; ++side) {
      const unsigned to = nodes[node + side];
      const std::pair<unsigned, unsigned> longer = {bits.first | side << bits.second, bits.second + 1};
      if (to >= entries) {
        path[to - entries] = longer;
      } else {
        stack.push_back({to, longer});
      }
    }
  }
  unsigned node_bits = 1;
  while ((1u << node_bits) <= entries + SYMBOLS) ++node_bits;
  bit_writer out;
  out.out = {static_cast<std::uint8_t>(entries), static_cast<std::uint8_t>(entries >> 8),
             static_cast<std::uint8_t>(node_bits)};
  for (const unsigned n : nodes) out.put(n, node_bits);
  auto symbol = [&](unsigned s) { out.put(path[s].first, path[s].second); };
  // Earlier places of each three bytes, the latest last; the match search tries the latest few.
  std::map<std::uint32_t, std::vector<std::size_t>> places;
  auto key_at = [&data](std::size_t pos) {
    return static_cast<std::uint32_t>(data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16);
  };
  std::size_t indexed = 0;
  for (std::size_t pos = 0; pos < data.size();) {
    for (; indexed < pos && indexed + 3 <= data.size(); ++indexed) places[key_at(indexed)].push_back(indexed);
    unsigned low = 0;
    for (std::size_t edge = 0x40; low < 7 && pos + 0x3C >= edge; edge <<= 1) ++low;
    const std::size_t farthest = std::min<std::size_t>(pos, std::size_t{64} << low);
    std::size_t best = 0, best_distance = 0;
    const auto found = pos + 3 <= data.size() ? places.find(key_at(pos)) : places.end();
    if (found != places.end()) {
      const std::vector<std::size_t>& earlier = found->second;
      for (std::size_t k = earlier.size(), tries = 0; k-- > 0 && tries < 32; ++tries) {
        const std::size_t d = pos - earlier[k];
        if (d > farthest) break;
        std::size_t n = 0;
        while (n < LONGEST && pos + n < data.size() && data[pos + n] == data[pos + n - d]) ++n;
        if (n > best) {
          best = n;
          best_distance = d;
        }
      }
    }
    if (best < 3) {
      symbol(data[pos]);
      ++pos;
      continue;
    }
    symbol(static_cast<unsigned>(0x101 + best - 3));
    const std::size_t value = best_distance - 1;
    const unsigned high = static_cast<unsigned>(value >> low);
    out.put(DISTANCE_CODES[high], distance_length(high));
    out.put(static_cast<unsigned>(value & ((1u << low) - 1)), low);
    pos += best;
  }
  symbol(256);
  return out.out;
}

arc_test_member make_arc_member(const std::string& name, int method, const byte_string& data) {
  arc_test_member member{name, method, {}, static_cast<std::uint32_t>(data.size()), arc_crc16(data)};
  switch (method) {
    case 3: member.packed = pack_runs(data); break;
    case 5: member.packed = crunch_hashed(data, false); break;
    case 6: member.packed = crunch_hashed(pack_runs(data), false); break;
    case 7: member.packed = crunch_hashed(pack_runs(data), true); break;
    case 10: member.packed = crush(pack_runs(data)).value_or(byte_string{}); break;
    case 11: member.packed = distill(data); break;
    default: member.packed = data; break;
  }
  return member;
}

byte_string build_arc(const std::vector<arc_test_member>& members) {
  byte_string out;
  auto put32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (const arc_test_member& m : members) {
    out.push_back(0x1A);
    out.push_back(static_cast<std::uint8_t>(m.method));
    std::array<std::uint8_t, 13> name{};
    std::copy_n(m.name.begin(), std::min<std::size_t>(m.name.size(), 12), name.begin());
    out.insert(out.end(), name.begin(), name.end());
    put32(static_cast<std::uint32_t>(m.packed.size()));
    out.insert(out.end(), {0x21, 0x1F, 0x00, 0x60});  // 1995-08-01 12:00
    out.push_back(static_cast<std::uint8_t>(m.crc));
    out.push_back(static_cast<std::uint8_t>(m.crc >> 8));
    if (m.method != 1) put32(m.size);
    out.insert(out.end(), m.packed.begin(), m.packed.end());
  }
  out.push_back(0x1A);
  out.push_back(0x00);
  return out;
}
