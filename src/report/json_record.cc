// The record of a shown file for programs (--json); its strings escaped by RapidJSON.
#include "report/json_record.h"

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>

#include "classify/categories.h"
#include "dos/dos_path.h"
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

// Reused for every record, so that a record allocates nothing once they have grown.
std::string path;
std::string scratch;
rapidjson::StringBuffer escaped;
rapidjson::Writer<rapidjson::StringBuffer> escaper;

// True when a JSON string of `text` must escape some of its bytes: quotes, backslashes and
// control characters.
bool needs_escaping(std::string_view text) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
  // Eight bytes at a time: a byte below 0x20, or one equal to '"' or '\\' (zero once xored
  // with it), sets its high bit in `found`; bytes from 0x80 up never do.
  auto below = [](std::uint64_t word, std::uint64_t limit) {
    return (word - ONES * limit) & ~word & HIGH_BITS;
  };
  std::size_t at = 0;
  for (; text.size() - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (below(word, 0x20) | below(word ^ (ONES * '"'), 1) | below(word ^ (ONES * '\\'), 1)) {
      return true;
    }
  }
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  });
}

// The record as it is written: its bytes (grown as needed and kept for the next record), and
// whether the object or array open last has a member yet, for the commas between members. The
// record's shape is fixed, so its punctuation is written here; its strings that need escaping
// are escaped by RapidJSON's writer.
struct json_text {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t used = 0;
  bool has_member = false;
};
json_text record_text;

// Makes room for `count` more bytes; apart, so that the usual case stays a compare.
[[gnu::noinline]] void grow(json_text& json, std::size_t count) {
  const std::size_t grown = std::max(json.capacity * 2, json.used + count + 256);
  std::unique_ptr<char[]> bigger(new char[grown]);
  std::copy_n(json.bytes.get(), json.used, bigger.get());
  json.bytes = std::move(bigger);
  json.capacity = grown;
}

// The next `count` bytes of the record, to be written.
[[gnu::always_inline]] inline char* room(json_text& json, std::size_t count) {
  if (json.capacity - json.used < count) grow(json, count);
  char* at = json.bytes.get() + json.used;
  json.used += count;
  return at;
}

void put(json_text& json, std::string_view text) {
  text.copy(room(json, text.size()), text.size());
}

void start(json_text& json, char bracket) {
  *room(json, 1) = bracket;
  json.has_member = false;
}

// Closes the object or array open last, which is a member of the one around it.
void end(json_text& json, char bracket) {
  *room(json, 1) = bracket;
  json.has_member = true;
}

// Before a member of an array.
void separate(json_text& json) {
  if (json.has_member) *room(json, 1) = ',';
  json.has_member = true;
}

// A key: one of this file's names, which never need escaping. Its length is known when the
// code is compiled, so that it is copied without a call.
template <std::size_t N>
void write_key(json_text& json, const char (&name)[N]) {
  constexpr std::size_t length = N - 1;
  const bool comma = json.has_member;
  json.has_member = true;
  char* at = room(json, length + 3 + comma);
  if (comma) *at++ = ',';
  *at++ = '"';
  std::memcpy(at, name, length);
  at[length] = '"';
  at[length + 1] = ':';
}

// `text`, valid UTF-8, as a JSON string. Text with nothing to escape is the same bytes
// between quotes; the rest goes through the writer, which escapes as JSON asks.
void write_string(json_text& json, std::string_view text) {
  if (!needs_escaping(text)) {
    char* quoted = room(json, text.size() + 2);
    quoted[0] = '"';
    text.copy(quoted + 1, text.size());
    quoted[text.size() + 1] = '"';
    return;
  }
  escaped.Clear();
  escaper.Reset(escaped);
  escaper.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  put(json, std::string_view(escaped.GetString(), escaped.GetSize()));
}

template <typename Number>
void write_number(json_text& json, Number value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  put(json, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void write_bool(json_text& json, bool value) { put(json, value ? "true" : "false"); }

// Text that may not be valid UTF-8 (a host name, an archiver's listing), written valid.
void write_host_text(json_text& json, std::string_view text, std::string& scratch) {
  if (is_valid_utf8(text)) {
    write_string(json, text);
    return;
  }
  replace_invalid_utf8(text, scratch);
  write_string(json, scratch);
}

// The new header's signature and, for PE, what its fields say; fields not read are left out.
void write_new_header(json_text& json, const shown_file& file) {
  static constexpr const char* SIGNATURES[] = {nullptr, "NE", "PE", "LX", "LE"};
  if (file.new_header == NEW_HEADER_NONE || file.new_header >= std::size(SIGNATURES)) return;
  write_key(json, "new_header");
  write_string(json, SIGNATURES[file.new_header]);
  if (file.new_header != NEW_HEADER_PE) return;
  static constexpr struct {
    std::uint16_t value;
    const char* name;
  } MACHINES[] = {{0x014C, "i386"}, {0x8664, "amd64"}, {0xAA64, "arm64"},
                  {0x0200, "ia64"}, {0x01C0, "arm"},   {0x01C4, "arm"}};
  if (file.pe.machine) {
    const auto known = std::find_if(std::begin(MACHINES), std::end(MACHINES),
                                    [&](const auto& m) { return m.value == *file.pe.machine; });
    write_key(json, "pe_machine");
    if (known != std::end(MACHINES)) {
      write_string(json, known->name);
    } else {
      char number[8];
      std::snprintf(number, sizeof number, "0x%04x", static_cast<unsigned>(*file.pe.machine));
      write_string(json, number);
    }
  }
  if (file.pe.optional_magic == 0x10B || file.pe.optional_magic == 0x20B) {
    write_key(json, "pe_bits");
    write_number(json, *file.pe.optional_magic == 0x10B ? 32 : 64);
  }
  if (file.pe.subsystem) {
    static constexpr struct {
      std::uint16_t first, last;
      const char* name;
    } SUBSYSTEMS[] = {{1, 1, "native"}, {2, 2, "gui"},        {3, 3, "console"},
                      {7, 7, "posix"},  {9, 9, "windows_ce"}, {10, 13, "efi"}};
    const std::uint16_t subsystem = *file.pe.subsystem;
    const auto known = std::find_if(std::begin(SUBSYSTEMS), std::end(SUBSYSTEMS), [&](const auto& s) {
      return s.first <= subsystem && subsystem <= s.last;
    });
    write_key(json, "pe_subsystem");
    if (known != std::end(SUBSYSTEMS)) {
      write_string(json, known->name);
    } else {
      write_number(json, subsystem);
    }
  }
}

}  // namespace

const char* category_identifier(int id) {
  return id >= 0 && id < CATEGORY_COUNT ? CATEGORY_FACTS[id].identifier : "unknown";
}

namespace {

// The record of `file` with its line end, in record_text until the next record.
std::string_view build_record(const shown_file& file) {
  json_text& writer = record_text;
  writer.used = 0;
  start(writer, '{');

  if (file.member != nullptr) {
    // The archives and the member joined by "/", so the path reads as a path on disk would.
    path.clear();
    for (const std::string& archive : file.member->archives) path.append(archive).append(1, '/');
    path.append(file.member->member);
  } else {
    path.assign(file.prefix);
    backslashes_to_slashes(path);
    path.append(file.name);
  }
  write_key(writer, "path");
  if (is_valid_utf8(path)) {
    write_string(writer, path);
  } else {
    replace_invalid_utf8(path, scratch);
    write_string(writer, scratch);
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    scratch.clear();
    for (char c : path) {
      unsigned char byte = static_cast<unsigned char>(c);
      scratch += HEX_DIGITS[byte >> 4];
      scratch += HEX_DIGITS[byte & 0x0F];
    }
    write_key(writer, "path_hex");
    write_string(writer, scratch);
  }
  if (file.member != nullptr) {
    // Their exact bytes are in path_hex when they are not valid UTF-8.
    write_key(writer, "archive");
    start(writer, '[');
    for (const std::string& archive : file.member->archives) {
      separate(writer);
      write_host_text(writer, archive, scratch);
    }
    end(writer, ']');
    write_key(writer, "member");
    write_host_text(writer, file.member->member, scratch);
  }

  write_key(writer, "kind");
  put(writer, file.kind == KIND_EXE ? "\"exe\"" : "\"com\"");
  write_key(writer, "category");
  write_string(writer, category_identifier(file.id));
  write_key(writer, "code");
  write_number(writer, file.batch_code);
  if (file.version_minor) {
    char version[16];
    int length = std::snprintf(version, sizeof version, "1.%02u", *file.version_minor);
    write_key(writer, "version");
    write_string(writer, std::string_view(version, static_cast<std::size_t>(length)));
  }
  write_key(writer, "size");
  write_number(writer, file.size);
  if (file.header_size) {
    write_key(writer, "header_size");
    write_number(writer, *file.header_size);
    write_key(writer, "size_difference");
    write_number(writer, static_cast<std::int64_t>(file.size) - static_cast<std::int64_t>(*file.header_size));
  }
  write_new_header(writer, file);
  write_key(writer, "sfx_checked");
  write_bool(writer, file.sfx_checked);
  write_key(writer, "description");
  // The catalog's texts are code page 437 unless they were converted for a UTF-8 terminal.
  if (texts_are_utf8()) {
    write_string(writer, file.description);
  } else {
    // Most records share their description with the one before.
    static std::string converted_from, converted;
    if (file.description != converted_from) {
      converted_from.assign(file.description);
      converted = cp437_to_utf8(file.description);
    }
    write_string(writer, converted);
  }
  if (file.contents != nullptr) {
    write_key(writer, "contents");
    write_host_text(writer, file.contents->text, scratch);
    if (file.contents->truncated) {
      write_key(writer, "contents_truncated");
      write_bool(writer, true);
    }
  }
  end(writer, '}');
  *room(writer, 1) = '\n';
  return {writer.bytes.get(), writer.used};
}

}  // namespace

void format_json_record(const shown_file& file, std::string& out) { out.assign(build_record(file)); }

void write_json_record(const shown_file& file) { write_output(build_record(file)); }
