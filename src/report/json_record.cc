// The record of a shown file for programs (--json), written by RapidJSON.
#include "report/json_record.h"

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>

#include "classify/categories.h"
#include "dos/dos_path.h"
#include "messages/catalog.h"

namespace {

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;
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
  return id >= 0 && id < CATEGORY_COUNT ? CATEGORY_FACTS[id].identifier : "unknown";
}

void format_json_record(const shown_file& file, std::string& out) {
  record_buffer.Clear();
  json_writer& writer = record_writer;
  writer.Reset(record_buffer);
  writer.StartObject();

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
  if (file.member != nullptr) {
    // Their exact bytes are in path_hex when they are not valid UTF-8.
    writer.Key("archive");
    writer.StartArray();
    for (const std::string& archive : file.member->archives) {
      write_host_text(writer, archive, scratch);
    }
    writer.EndArray();
    writer.Key("member");
    write_host_text(writer, file.member->member, scratch);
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
  // The catalog's texts are code page 437 unless they were converted for a UTF-8 terminal.
  if (texts_are_utf8()) {
    write_string(writer, file.description);
  } else {
    scratch = cp437_to_utf8(file.description);
    write_string(writer, scratch);
  }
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
