// The record of a shown file for programs (--json), written by RapidJSON.
#include "report/json_record.h"

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>

#include "classify/categories.h"

namespace {

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;
using utf8 = rapidjson::UTF8<char>;

constexpr unsigned REPLACEMENT_CHARACTER = 0xFFFD;

// Bytes 0x80 to 0xFF of code page 437, the catalogs' character set, as Unicode code points.
constexpr unsigned short CP437_HIGH_HALF[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// The identifiers by category id: each CAT_ constant's name without "CAT_", in lower case.
constexpr const char* CATEGORY_IDENTIFIERS[CATEGORY_COUNT] = {
    "misnamed",  "pklite",     "arj_sfx",  "zip_sfx",    "lharc_sfx",
    "pak_sfx",   "arc_sfx",    "dwc_sfx",  "zoo_sfx",    "lzexe",
    "normal",    "exepack",    "larc_sfx", "password",   "diet",
    "hyper_sfx", "lha_sfx",    "tinyprog", "shrink",     "new_exe",
    "pack",      "scrnch",     "scrnch_sfx", "ice",      "pklite_commercial",
    "pklite_hacked", "diet_hacked",
};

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

// A catalog text (code page 437) in UTF-8.
void cp437_to_utf8(std::string_view text, std::string& out) {
  rapidjson::StringBuffer encoded;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    utf8::Encode(encoded, byte < 0x80 ? byte : CP437_HIGH_HALF[byte - 0x80]);
  }
  out.assign(encoded.GetString(), encoded.GetSize());
}

void write_string(json_writer& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Text that may not be valid UTF-8 (a host name, an archiver's listing), written valid.
void write_host_text(json_writer& writer, std::string_view text, std::string& scratch) {
  if (is_valid_utf8(text)) {
    write_string(writer, text);
    return;
  }
  replace_invalid_utf8(text, scratch);
  write_string(writer, scratch);
}

// Reused for every record, so that a record allocates nothing once they have grown.
rapidjson::StringBuffer record_buffer;
json_writer record_writer;
std::string path;
std::string scratch;
std::string record;

}  // namespace

const char* category_identifier(int id) {
  return id >= 0 && id < CATEGORY_COUNT ? CATEGORY_IDENTIFIERS[id] : "unknown";
}

void format_json_record(const shown_file& file, std::string& out) {
  record_buffer.Clear();
  json_writer& writer = record_writer;
  writer.Reset(record_buffer);
  writer.StartObject();

  path.assign(file.prefix);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  path.append(file.name);
  writer.Key("path");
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
    writer.Key("path_hex");
    write_string(writer, scratch);
  }

  writer.Key("kind");
  writer.String(file.kind == KIND_EXE ? "exe" : "com");
  writer.Key("category");
  writer.String(category_identifier(file.id));
  writer.Key("code");
  writer.Int(file.batch_code);
  if (file.version_minor) {
    char version[16];
    int length = std::snprintf(version, sizeof version, "1.%02u", *file.version_minor);
    writer.Key("version");
    writer.String(version, static_cast<rapidjson::SizeType>(length));
  }
  writer.Key("size");
  writer.Uint64(file.size);
  if (file.header_size) {
    writer.Key("header_size");
    writer.Uint(*file.header_size);
    writer.Key("size_difference");
    writer.Int64(static_cast<std::int64_t>(file.size) - static_cast<std::int64_t>(*file.header_size));
  }
  writer.Key("sfx_checked");
  writer.Bool(file.sfx_checked);
  writer.Key("description");
  cp437_to_utf8(file.description, scratch);
  write_string(writer, scratch);
  if (file.contents != nullptr) {
    writer.Key("contents");
    write_host_text(writer, file.contents->text, scratch);
    if (file.contents->truncated) {
      writer.Key("contents_truncated");
      writer.Bool(true);
    }
  }
  writer.EndObject();
  out.assign(record_buffer.GetString(), record_buffer.GetSize());
  out += '\n';
}

void write_json_record(const shown_file& file) {
  format_json_record(file, record);
  write_output(record);
}
