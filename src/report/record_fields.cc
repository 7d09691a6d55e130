// What the records of both formats share: the category identifiers and text made valid UTF-8.
#include "report/record_fields.h"

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "classify/categories.h"
#include "messages/catalog.h"

namespace {

using utf8 = rapidjson::UTF8<char>;

constexpr unsigned REPLACEMENT_CHARACTER = 0xFFFD;

// A byte run for UTF8::Decode, which takes up to four bytes whatever they are: past the
// end it gives 0, which continues no sequence, so a cut-off sequence fails to decode.
struct byte_stream {
  using Ch = char;
  std::string_view bytes;
  std::size_t taken = 0;
  Ch Take() { return taken < bytes.size() ? bytes[taken++] : (++taken, '\0'); }
};

// True when RapidJSON's decoder takes the byte for one that continues a sequence.
bool is_continuation(char byte) {
  return (utf8::GetRange(static_cast<unsigned char>(byte)) & 0x70) != 0;
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it is invalid;
// `taken` is then how far the decoder read.
std::size_t valid_sequence(std::string_view text, std::size_t& taken) {
  byte_stream stream{text};
  unsigned code_point;
  bool valid = utf8::Decode(stream, &code_point);
  taken = stream.taken < text.size() ? stream.taken : text.size();
  return valid && stream.taken <= text.size() ? stream.taken : 0;
}

// `text` with every invalid sequence replaced by U+FFFD: a lead byte together with the
// continuation bytes the decoder read after it, or a byte that starts no sequence.
void replace_invalid_utf8(std::string_view text, std::string& out) {
  rapidjson::StringBuffer encoded;
  out.clear();
  while (!text.empty()) {
    std::size_t taken;
    std::size_t length = valid_sequence(text, taken);
    if (length != 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    std::size_t invalid = 1;
    while (invalid < taken && is_continuation(text[invalid])) ++invalid;
    encoded.Clear();
    utf8::Encode(encoded, REPLACEMENT_CHARACTER);
    out.append(encoded.GetString(), encoded.GetSize());
    text.remove_prefix(invalid);
  }
}

}  // namespace

const char* category_identifier(int id) {
  return id >= 0 && id < CATEGORY_COUNT ? CATEGORY_FACTS[id].identifier : "unknown";
}

bool is_valid_utf8(std::string_view text) {
  // ASCII eight bytes at a time, the rest sequence by sequence.
  while (text.size() >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data(), 8);
    if ((word & 0x8080808080808080u) != 0) break;
    text.remove_prefix(8);
  }
  while (!text.empty()) {
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    std::size_t taken;
    std::size_t length = valid_sequence(text, taken);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string_view valid_utf8(std::string_view text, std::string& scratch) {
  if (is_valid_utf8(text)) return text;
  replace_invalid_utf8(text, scratch);
  return scratch;
}

void hex_of(std::string_view text, std::string& out) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  out.resize(text.size() * 2);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    out[2 * at] = HEX_DIGITS[byte >> 4];
    out[2 * at + 1] = HEX_DIGITS[byte & 0x0F];
  }
}

std::optional<std::string_view> new_header_signature(std::uint8_t new_header) {
  static constexpr std::string_view SIGNATURES[] = {{}, "NE", "PE", "LX", "LE"};
  if (new_header == NEW_HEADER_NONE || new_header >= std::size(SIGNATURES)) return std::nullopt;
  return SIGNATURES[new_header];
}

std::string_view pe_machine_name(std::uint16_t machine, std::string& scratch) {
  static constexpr struct {
    std::uint16_t value;
    std::string_view name;
  } MACHINES[] = {{0x014C, "i386"}, {0x8664, "amd64"}, {0xAA64, "arm64"},
                  {0x0200, "ia64"}, {0x01C0, "arm"},   {0x01C4, "arm"}};
  for (const auto& known : MACHINES) {
    if (known.value == machine) return known.name;
  }
  char number[8];
  std::snprintf(number, sizeof number, "0x%04x", static_cast<unsigned>(machine));
  scratch.assign(number);
  return scratch;
}

std::optional<std::string_view> pe_subsystem_name(std::uint16_t subsystem) {
  static constexpr struct {
    std::uint16_t first, last;
    std::string_view name;
  } SUBSYSTEMS[] = {{1, 1, "native"}, {2, 2, "gui"},        {3, 3, "console"},
                    {7, 7, "posix"},  {9, 9, "windows_ce"}, {10, 13, "efi"}};
  for (const auto& known : SUBSYSTEMS) {
    if (known.first <= subsystem && subsystem <= known.last) return known.name;
  }
  return std::nullopt;
}

std::string_view description_utf8(std::string_view description) {
  // The catalog's texts are code page 437 unless they were converted for a UTF-8 terminal.
  if (texts_are_utf8()) return description;
  // Most records share their description with the one before; kept per thread, as a caller
  // of the library may make records on many.
  thread_local std::string converted_from, converted;
  if (description != converted_from) {
    converted_from.assign(description);
    converted = cp437_to_utf8(description);
  }
  return converted;
}
