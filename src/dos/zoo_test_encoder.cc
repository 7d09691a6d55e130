// Test-only ZOO writer and LZW encoder.
#include "dos/zoo_test_encoder.h"

#include <map>
#include <utility>

#include "dos/archive_crc.h"

namespace {

constexpr std::size_t HEADER_SIZE = 42;
constexpr std::size_t FIXED_ENTRY = 51;
constexpr std::size_t TYPE2_FIXED = 56;

void put_le(byte_vector& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

byte_vector entry_bytes(const zoo_entry& entry, std::uint32_t at, std::uint32_t next, bool closing) {
  byte_vector out;
  put_le(out, 0xFDC4A7DC, 4);
  out.push_back(static_cast<std::uint8_t>(entry.type));
  out.push_back(static_cast<std::uint8_t>(entry.method));
  put_le(out, next, 4);
  const std::size_t variable = entry.type == 2 ? 2 + entry.long_name.size() + entry.directory.size() + 8 : 0;
  put_le(out, closing ? 0 : at + static_cast<std::uint32_t>(entry.type == 2 ? TYPE2_FIXED + variable : FIXED_ENTRY), 4);
  put_le(out, 0x1A21, 2);  // date
  put_le(out, 0x6000, 2);  // time
  put_le(out, crc16_arc(entry.data), 2);
  put_le(out, static_cast<std::uint32_t>(entry.data.size()), 4);
  put_le(out, static_cast<std::uint32_t>(entry.packed.size()), 4);
  out.push_back(entry.method == 2 ? 2 : 1);  // version needed
  out.push_back(entry.method == 2 ? 1 : 0);
  out.push_back(entry.deleted ? 1 : 0);
  out.push_back(0);        // structure
  put_le(out, 0, 4);       // comment
  put_le(out, 0, 2);       // comment size
  byte_vector name(13, 0);
  std::copy(entry.name.begin(), entry.name.end(), name.begin());
  out.insert(out.end(), name.begin(), name.end());
  if (entry.type == 2) {
    put_le(out, static_cast<std::uint32_t>(variable), 2);
    out.push_back(127);  // time zone not known
    put_le(out, 0, 2);   // the entry's CRC, below
    out.push_back(static_cast<std::uint8_t>(entry.long_name.size()));
    out.push_back(static_cast<std::uint8_t>(entry.directory.size()));
    out.insert(out.end(), entry.long_name.begin(), entry.long_name.end());
    out.insert(out.end(), entry.directory.begin(), entry.directory.end());
    put_le(out, 0, 2);  // system: MS-DOS
    put_le(out, 0, 3);  // attributes
    out.push_back(0);   // version flag
    put_le(out, 0, 2);  // version
    const std::uint16_t crc = crc16_arc(out);
    out[54] = static_cast<std::uint8_t>(crc);
    out[55] = static_cast<std::uint8_t>(crc >> 8);
  }
  return out;
}

}  // namespace

byte_vector encode_zoo_lzw(const byte_vector& data) {
  byte_vector out;
  std::uint64_t bit = 0;
  int width = 9;
  unsigned decoder_free = 258;
  bool first_after_clear = true;
  auto emit = [&](unsigned code) {
    for (int i = 0; i < width; ++i, ++bit) {
      if (bit % 8 == 0) out.push_back(0);
      if (code >> i & 1) out.back() |= static_cast<std::uint8_t>(1 << (bit % 8));
    }
    // Follow the decoder, which makes a code for every code but the first after a clear.
    if (code == 256) {
      width = 9;
      decoder_free = 258;
      first_after_clear = true;
    } else if (first_after_clear) {
      first_after_clear = false;
    } else if (++decoder_free >= (1u << width) && width < 13) {
      ++width;
    }
  };
  std::map<std::pair<unsigned, std::uint8_t>, unsigned> codes;
  unsigned next_code = 258;
  emit(256);
  int string = -1;
  for (std::uint8_t byte : data) {
    if (string < 0) {
      string = byte;
      continue;
    }
    const auto found = codes.find({static_cast<unsigned>(string), byte});
    if (found != codes.end()) {
      string = static_cast<int>(found->second);
      continue;
    }
    emit(static_cast<unsigned>(string));
    codes[{static_cast<unsigned>(string), byte}] = next_code++;
    if (next_code == 8192) {
      emit(256);
      codes.clear();
      next_code = 258;
    }
    string = byte;
  }
  if (string >= 0) emit(static_cast<unsigned>(string));
  emit(257);
  return out;
}

std::vector<std::size_t> zoo_entry_offsets(const std::vector<zoo_entry>& entries) {
  std::vector<std::size_t> offsets;
  std::size_t at = HEADER_SIZE;
  for (const zoo_entry& entry : entries) {
    offsets.push_back(at);
    at += entry_bytes(entry, 0, 0, false).size() + entry.packed.size();
  }
  offsets.push_back(at);
  return offsets;
}

byte_vector zoo_archive(const std::vector<zoo_entry>& entries) {
  byte_vector out;
  std::string text = "ZOO 2.10 Archive.\x1A";
  out.insert(out.end(), text.begin(), text.end());
  out.resize(20, 0);
  put_le(out, 0xFDC4A7DC, 4);
  put_le(out, HEADER_SIZE, 4);
  put_le(out, static_cast<std::uint32_t>(-static_cast<std::int32_t>(HEADER_SIZE)), 4);
  out.push_back(2);  // version needed
  out.push_back(0);
  out.push_back(1);  // header type
  put_le(out, 0, 4);  // archive comment
  put_le(out, 0, 2);
  out.push_back(0);  // version data
  const std::vector<std::size_t> offsets = zoo_entry_offsets(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const byte_vector entry = entry_bytes(entries[i], static_cast<std::uint32_t>(offsets[i]),
                                          static_cast<std::uint32_t>(offsets[i + 1]), false);
    out.insert(out.end(), entry.begin(), entry.end());
    out.insert(out.end(), entries[i].packed.begin(), entries[i].packed.end());
  }
  zoo_entry closing;
  const byte_vector last = entry_bytes(closing, static_cast<std::uint32_t>(offsets.back()), 0, true);
  out.insert(out.end(), last.begin(), last.end());
  return out;
}
