// Test-only encoders of -lh1-, -lzs- and -lz5-: greedy matches over the window, the
// window's contents before the first byte included.
#include "dos/lzh_test_encoders.h"

#include <algorithm>
#include <array>

#include "dos/archive_crc.h"
#include "dos/lharc_decoders.h"

namespace {

struct bit_writer {
  byte_vector bytes;
  int used = 8;
  void put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if (value >> i & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> used);
      ++used;
    }
  }
};

struct match {
  std::size_t length = 0;
  std::size_t from = 0;  // in `history`
};

// The longest match for history[at...] starting within `window` bytes before it, at most
// `longest` long.
match longest_match(const byte_vector& history, std::size_t at, std::size_t window, std::size_t longest) {
  match best;
  longest = std::min(longest, history.size() - at);
  for (std::size_t from = at > window ? at - window : 0; from < at; ++from) {
    std::size_t length = 0;
    while (length < longest && history[from + length] == history[at + length]) ++length;
    if (length > best.length || (length == best.length && length > 0)) best = {length, from};
    if (length == longest) break;
  }
  return best;
}

byte_vector with_history(const byte_vector& before, const byte_vector& data) {
  byte_vector history = before;
  history.insert(history.end(), data.begin(), data.end());
  return history;
}

}  // namespace

byte_vector lz5_history() {
  // The ring from its first place written, 4096 - 18, round to the place before it.
  byte_vector ring;
  for (unsigned value = 0; value < 256; ++value) ring.insert(ring.end(), 13, static_cast<std::uint8_t>(value));
  for (unsigned value = 0; value < 256; ++value) ring.push_back(static_cast<std::uint8_t>(value));
  for (unsigned value = 0; value < 256; ++value) ring.push_back(static_cast<std::uint8_t>(255 - value));
  ring.insert(ring.end(), 128, 0);
  ring.resize(4096, ' ');
  byte_vector history(ring.begin() + 4078, ring.end());
  history.insert(history.end(), ring.begin(), ring.begin() + 4078);
  return history;
}

byte_vector encode_lh1(const byte_vector& data) {
  const byte_vector history = with_history(byte_vector(4096, ' '), data);
  // The fixed code of a distance's upper 6 bits: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6,
  // 24 of 7 and 16 of 8, in canonical order.
  std::array<unsigned, 64> upper_code{};
  std::array<int, 64> upper_length{};
  {
    const int per_length[] = {1, 3, 8, 12, 24, 16};
    unsigned code = 0;
    std::size_t symbol = 0;
    for (int i = 0; i < 6; ++i) {
      for (int n = 0; n < per_length[i]; ++n, ++symbol) {
        upper_code[symbol] = code++;
        upper_length[symbol] = 3 + i;
      }
      code <<= 1;
    }
  }
  lh1_tree tree;
  start_lh1_tree(tree);
  bit_writer out;
  auto put_symbol = [&](int symbol) {
    unsigned path = 0;
    int length = 0;
    for (int node = tree.parent[symbol + lh1_tree::NODES]; node != lh1_tree::ROOT; node = tree.parent[node]) {
      path |= static_cast<unsigned>(node - tree.child[tree.parent[node]]) << length;
      ++length;
    }
    out.put(path, length);
    update_lh1_tree(tree, symbol);
  };
  for (std::size_t at = 4096; at < history.size();) {
    const match found = longest_match(history, at, 4096, 60);
    if (found.length >= 3) {
      put_symbol(static_cast<int>(256 + found.length - 3));
      const std::size_t distance = at - found.from - 1;
      out.put(upper_code[distance >> 6], upper_length[distance >> 6]);
      out.put(distance & 0x3F, 6);
      at += found.length;
    } else {
      put_symbol(history[at++]);
    }
  }
  return out.bytes;
}

byte_vector encode_lzs(const byte_vector& data) {
  const byte_vector history = with_history(byte_vector(2048, ' '), data);
  bit_writer out;
  for (std::size_t at = 2048; at < history.size();) {
    const match found = longest_match(history, at, 2047, 17);
    if (found.length >= 2) {
      out.put(0, 1);
      out.put(static_cast<unsigned>((found.from + 2048 - 17) % 2048), 11);
      out.put(static_cast<unsigned>(found.length - 2), 4);
      at += found.length;
    } else {
      out.put(1, 1);
      out.put(history[at++], 8);
    }
  }
  return out.bytes;
}

byte_vector encode_lz5(const byte_vector& data) {
  const byte_vector history = with_history(lz5_history(), data);
  byte_vector out;
  std::size_t flag_at = 0;
  int flags_used = 8;
  for (std::size_t at = 4096; at < history.size();) {
    if (flags_used == 8) {
      flag_at = out.size();
      out.push_back(0);
      flags_used = 0;
    }
    const match found = longest_match(history, at, 4095, 18);
    if (found.length >= 3) {
      const std::size_t place = (found.from + 4096 - 18) % 4096;
      out.push_back(static_cast<std::uint8_t>(place & 0xFF));
      out.push_back(static_cast<std::uint8_t>((place >> 4 & 0xF0) | (found.length - 3)));
      at += found.length;
    } else {
      out[flag_at] |= static_cast<std::uint8_t>(1 << flags_used);
      out.push_back(history[at++]);
    }
    ++flags_used;
  }
  return out;
}

byte_vector lzh_level0_member(const std::string& id, const std::string& name, const byte_vector& data,
                              const byte_vector& packed) {
  byte_vector header(2);
  auto put = [&header](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  header.insert(header.end(), id.begin(), id.end());
  put(static_cast<std::uint32_t>(packed.size()), 4);
  put(static_cast<std::uint32_t>(data.size()), 4);
  put(0x1A2B3C4D, 4);  // DOS time and date
  put(0x20, 1);        // attribute
  put(0, 1);           // level
  put(static_cast<std::uint32_t>(name.size()), 1);
  header.insert(header.end(), name.begin(), name.end());
  put(crc16_arc(data), 2);
  header[0] = static_cast<std::uint8_t>(header.size() - 2);
  unsigned sum = 0;
  for (std::size_t i = 2; i < header.size(); ++i) sum += header[i];
  header[1] = static_cast<std::uint8_t>(sum);
  header.insert(header.end(), packed.begin(), packed.end());
  return header;
}
