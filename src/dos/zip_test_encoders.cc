// Test-only encoders for the early ZIP methods: greedy, with fixed code lengths, written to
// be read by any decoder that follows PKWARE's application note.
#include "dos/zip_test_encoders.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace {

using bytes = std::span<const std::uint8_t>;

// Bits written from the low bit of each byte up.
struct bit_writer {
  byte_string out;
  std::uint32_t held = 0;
  int count = 0;
  void put(unsigned value, int n) {
    for (int i = 0; i < n; ++i) {
      held |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        out.push_back(static_cast<std::uint8_t>(held));
        held = 0;
        count = 0;
      }
    }
  }
  byte_string finish() {
    if (count > 0) out.push_back(static_cast<std::uint8_t>(held));
    held = 0;
    count = 0;
    return out;
  }
};

// Earlier matches found through chains of the positions of each pair of bytes, searched a
// bounded depth: the longest within `window` bytes back. Asked for positions in order.
struct match {
  std::size_t distance = 0, length = 0;
};
struct match_finder {
  bytes data;
  std::size_t window;
  std::vector<std::int32_t> head = std::vector<std::int32_t>(65536, -1);
  std::vector<std::int32_t> previous = std::vector<std::int32_t>(data.size(), -1);
  std::size_t inserted = 0;

  match find(std::size_t at, std::size_t longest) {
    for (; inserted < at && inserted + 1 < data.size(); ++inserted) {
      const unsigned key = data[inserted] | data[inserted + 1] << 8;
      previous[inserted] = head[key];
      head[key] = static_cast<std::int32_t>(inserted);
    }
    match best;
    if (at + 1 >= data.size()) return best;
    const std::size_t limit = std::min(longest, data.size() - at);
    std::int32_t p = head[data[at] | data[at + 1] << 8];
    for (int depth = 0; p >= 0 && at - static_cast<std::size_t>(p) <= window && depth < 512;
         p = previous[static_cast<std::size_t>(p)], ++depth) {
      const std::size_t from = static_cast<std::size_t>(p);
      std::size_t n = 0;
      while (n < limit && data[at + n] == data[from + n]) ++n;
      if (n > best.length) best = {at - from, n};
    }
    return best;
  }
};

void put_le(byte_string& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

byte_string shrink_stream(bytes data, bool clear_when_full) {
  constexpr unsigned CODES = 8192;
  constexpr std::uint16_t UNUSED = 0xFFFF;
  bit_writer w;
  if (data.empty()) return {};
  std::vector<std::uint16_t> parent(CODES, UNUSED);
  std::vector<std::uint8_t> last(CODES);
  std::unordered_map<std::uint32_t, std::uint16_t> codes;  // parent << 8 | byte
  std::vector<std::uint16_t> free_codes;                    // given out from the back
  for (unsigned k = CODES; k-- > 257;) free_codes.push_back(static_cast<std::uint16_t>(k));
  int code_size = 9;
  auto emit = [&](unsigned code) {
    while (code >= (1u << code_size)) {
      w.put(256, code_size);
      w.put(1, code_size);
      ++code_size;
    }
    w.put(code, code_size);
  };
  // Frees the codes that are no code's parent, as the decoder does on reading the control.
  auto partial_clear = [&]() {
    w.put(256, code_size);
    w.put(2, code_size);
    std::vector<bool> has_child(CODES);
    for (unsigned k = 257; k < CODES; ++k)
      if (parent[k] != UNUSED) has_child[parent[k]] = true;
    free_codes.clear();
    for (unsigned k = CODES; k-- > 257;) {
      if (has_child[k]) continue;
      if (parent[k] != UNUSED) codes.erase(static_cast<std::uint32_t>(parent[k]) << 8 | last[k]);
      parent[k] = UNUSED;
      free_codes.push_back(static_cast<std::uint16_t>(k));
    }
  };
  unsigned current = data[0];
  for (std::size_t i = 1; i < data.size(); ++i) {
    const std::uint8_t c = data[i];
    auto found = codes.find(current << 8 | c);
    if (found != codes.end()) {
      current = found->second;
      continue;
    }
    emit(current);
    if (free_codes.empty() && clear_when_full) partial_clear();
    if (!free_codes.empty()) {
      const std::uint16_t added = free_codes.back();
      free_codes.pop_back();
      parent[added] = static_cast<std::uint16_t>(current);
      last[added] = c;
      codes[current << 8 | c] = added;
    }
    current = c;
  }
  emit(current);
  return w.finish();
}

byte_string reduce_stream(bytes data, int factor) {
  constexpr std::uint8_t ESCAPE = 144;
  const unsigned mask = 0x7Fu >> (factor - 1);
  const std::size_t window = std::size_t{256} << factor;
  // The bytes before the follower coding: literals, escapes and copies.
  byte_string plain;
  match_finder matches{data, window};
  for (std::size_t at = 0; at < data.size();) {
    const match m = matches.find(at, mask + 255 + 3);
    const std::size_t high = (m.distance - 1) >> 8;
    // A copy of three bytes from at most 256 back would read as an escaped 144.
    if (m.length >= 3 && !(high == 0 && m.length == 3)) {
      const std::size_t field = std::min<std::size_t>(m.length - 3, mask);
      plain.push_back(ESCAPE);
      plain.push_back(static_cast<std::uint8_t>(high << (8 - factor) | field));
      if (field == mask) plain.push_back(static_cast<std::uint8_t>(m.length - 3 - mask));
      plain.push_back(static_cast<std::uint8_t>((m.distance - 1) & 0xFF));
      at += m.length;
      continue;
    }
    plain.push_back(data[at]);
    if (data[at] == ESCAPE) plain.push_back(0);
    ++at;
  }
  // Each byte's followers: the most frequent, up to 32, none for bytes followed by one other.
  std::array<std::array<unsigned, 256>, 256> seen{};
  unsigned previous = 0;
  for (std::uint8_t c : plain) {
    ++seen[previous][c];
    previous = c;
  }
  std::array<std::vector<std::uint8_t>, 256> followers;
  for (unsigned c = 0; c < 256; ++c) {
    std::vector<std::uint8_t> order;
    for (unsigned next = 0; next < 256; ++next)
      if (seen[c][next] > 0) order.push_back(static_cast<std::uint8_t>(next));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return seen[c][a] > seen[c][b]; });
    if (order.size() > 32) order.resize(32);
    if (order.size() > 1) followers[c] = order;
  }
  bit_writer w;
  for (int c = 255; c >= 0; --c) {
    w.put(static_cast<unsigned>(followers[c].size()), 6);
    for (std::uint8_t f : followers[c]) w.put(f, 8);
  }
  previous = 0;
  for (std::uint8_t c : plain) {
    const std::vector<std::uint8_t>& set = followers[previous];
    if (!set.empty()) {
      auto found = std::find(set.begin(), set.end(), c);
      if (found == set.end()) {
        w.put(1, 1);
        w.put(c, 8);
      } else {
        int bits = 1;
        while ((1u << bits) < set.size()) ++bits;
        w.put(0, 1);
        w.put(static_cast<unsigned>(found - set.begin()), bits);
      }
    } else {
      w.put(c, 8);
    }
    previous = c;
  }
  return w.finish();
}

namespace {

// Code lengths of a complete code: the counts of each length, given out to the symbols in
// a scattered order so that short codes do not sit on the lowest symbols.
std::vector<int> scattered_lengths(const std::vector<std::pair<int, int>>& counts, int symbols) {
  std::vector<int> lengths(symbols);
  int s = 0;
  for (auto [count, length] : counts)
    for (int i = 0; i < count; ++i, ++s) lengths[(s * 37 + 11) % symbols] = length;
  if (s != symbols) throw std::logic_error("code lengths do not cover the symbols");
  return lengths;
}

// A Shannon-Fano code as implode stores it: runs of lengths, and each symbol's bits.
struct sf_tree {
  std::vector<int> lengths;
  std::vector<unsigned> codes;  // the bits sent, first bit highest
  void write(bit_writer& w) const {
    std::vector<std::pair<int, int>> runs;  // length, times
    for (int length : lengths) {
      if (!runs.empty() && runs.back().first == length && runs.back().second < 16) {
        ++runs.back().second;
      } else {
        runs.push_back({length, 1});
      }
    }
    w.put(static_cast<unsigned>(runs.size() - 1), 8);
    for (auto [length, times] : runs) w.put(static_cast<unsigned>((times - 1) << 4 | (length - 1)), 8);
  }
  void put(bit_writer& w, unsigned symbol) const {
    for (int i = lengths[symbol] - 1; i >= 0; --i) w.put((codes[symbol] >> i) & 1u, 1);
  }
};
sf_tree make_tree(std::vector<int> lengths) {
  sf_tree tree{lengths, std::vector<unsigned>(lengths.size())};
  std::array<unsigned, 18> count{}, next{};
  for (int length : lengths) ++count[length];
  unsigned code = 0;
  for (int length = 1; length <= 16; ++length) {
    code = (code + count[length - 1]) << 1;
    next[length] = code;
  }
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const int length = lengths[s];
    // Canonical code, sent complemented.
    tree.codes[s] = ~next[length]++ & ((1u << length) - 1);
  }
  return tree;
}

}  // namespace

byte_string implode_stream(bytes data, bool large_window, bool literal_tree) {
  const sf_tree literals = make_tree(scattered_lengths({{16, 6}, {144, 8}, {96, 9}}, 256));
  const std::vector<std::pair<int, int>> short_counts = {{1, 2}, {2, 3}, {4, 4}, {7, 7}, {50, 8}};
  const sf_tree lengths = make_tree(scattered_lengths(short_counts, 64));
  const sf_tree distances = make_tree(scattered_lengths(short_counts, 64));
  const int low_bits = large_window ? 7 : 6;
  const std::size_t window = large_window ? 8192 : 4096;
  const std::size_t min_length = literal_tree ? 3 : 2;
  bit_writer w;
  if (literal_tree) literals.write(w);
  lengths.write(w);
  distances.write(w);
  match_finder matches{data, window};
  for (std::size_t at = 0; at < data.size();) {
    const match m = matches.find(at, min_length + 63 + 255);
    if (m.length >= min_length) {
      const std::size_t d = m.distance - 1, l = m.length - min_length;
      w.put(0, 1);
      w.put(static_cast<unsigned>(d & ((1u << low_bits) - 1)), low_bits);
      distances.put(w, static_cast<unsigned>(d >> low_bits));
      lengths.put(w, static_cast<unsigned>(std::min<std::size_t>(l, 63)));
      if (l >= 63) w.put(static_cast<unsigned>(l - 63), 8);
      at += m.length;
      continue;
    }
    w.put(1, 1);
    if (literal_tree) {
      literals.put(w, data[at]);
    } else {
      w.put(data[at], 8);
    }
    ++at;
  }
  return w.finish();
}

byte_string deflate_stream(bytes data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  byte_string out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

byte_string zip_test_archive(const std::vector<zip_test_member>& members, const byte_string& stub,
                             const std::string& comment) {
  byte_string zip = stub, directory;
  for (const zip_test_member& m : members) {
    byte_string packed;
    switch (m.method) {
      case 0: packed = m.data; break;
      case 1: packed = shrink_stream(m.data, true); break;
      case 2: case 3: case 4: case 5: packed = reduce_stream(m.data, m.method - 1); break;
      case 6: packed = implode_stream(m.data, (m.flags & 2) != 0, (m.flags & 4) != 0); break;
      case 8: packed = deflate_stream(m.data); break;
      default: throw std::logic_error("no encoder for this method");
    }
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, m.data.data(), static_cast<uInt>(m.data.size())));
    const unsigned flags = m.flags | (m.descriptor ? 0x08u : 0u);
    const std::size_t offset = zip.size() - stub.size();
    auto fields = [&](bool local) {
      byte_string f;
      put_le(f, m.method == 6 ? 10 : 20, 2);  // version needed
      put_le(f, flags, 2);
      put_le(f, static_cast<unsigned>(m.method), 2);
      put_le(f, 0x2821, 2);                   // 05:01:02
      put_le(f, 0x1C41, 2);                   // 1994-02-01
      const bool zeros = local && m.descriptor;
      put_le(f, zeros ? 0 : crc, 4);
      put_le(f, zeros ? 0 : packed.size(), 4);
      put_le(f, zeros ? 0 : m.data.size(), 4);
      put_le(f, m.name.size(), 2);
      put_le(f, 0, 2);                        // extra field
      return f;
    };
    zip.insert(zip.end(), {'P', 'K', 3, 4});
    const byte_string local = fields(true);
    zip.insert(zip.end(), local.begin(), local.end());
    zip.insert(zip.end(), m.name.begin(), m.name.end());
    zip.insert(zip.end(), packed.begin(), packed.end());
    if (m.descriptor) {
      zip.insert(zip.end(), {'P', 'K', 7, 8});
      put_le(zip, crc, 4);
      put_le(zip, packed.size(), 4);
      put_le(zip, m.data.size(), 4);
    }
    directory.insert(directory.end(), {'P', 'K', 1, 2});
    put_le(directory, 20, 2);                 // made by DOS
    const byte_string central = fields(false);
    directory.insert(directory.end(), central.begin(), central.end());
    put_le(directory, 0, 2);                  // comment
    put_le(directory, 0, 2);                  // disk
    put_le(directory, 0, 2);                  // internal attributes
    put_le(directory, m.attributes, 4);
    put_le(directory, offset, 4);
    directory.insert(directory.end(), m.name.begin(), m.name.end());
  }
  const std::size_t directory_offset = zip.size() - stub.size();
  zip.insert(zip.end(), directory.begin(), directory.end());
  zip.insert(zip.end(), {'P', 'K', 5, 6});
  put_le(zip, 0, 4);
  put_le(zip, members.size(), 2);
  put_le(zip, members.size(), 2);
  put_le(zip, directory.size(), 4);
  put_le(zip, directory_offset, 4);
  put_le(zip, comment.size(), 2);
  zip.insert(zip.end(), comment.begin(), comment.end());
  return zip;
}

byte_string text_bytes(const std::string& text) { return byte_string(text.begin(), text.end()); }

byte_string sample_bytes(std::size_t size, unsigned seed) {
  static const char* const WORDS[] = {"MOV ", "AX,", "INT ", "21h", "\r\n", "\x90", "PUSH ",
                                      "\0\0\0", "CALL ", "\xFF\xFE", "DS:", "RET"};
  byte_string out;
  std::uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    const unsigned pick = (state >> 16) % 16;
    if (pick < 12) {
      const std::string word(WORDS[pick], pick == 7 ? 3 : std::char_traits<char>::length(WORDS[pick]));
      out.insert(out.end(), word.begin(), word.end());
    } else {
      out.push_back(static_cast<std::uint8_t>(state >> 8));
    }
  }
  out.resize(size);
  return out;
}
