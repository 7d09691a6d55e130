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

// Reused for every record, so that a record allocates nothing once they have grown; per
// thread, as the threads that examine files make their records.
thread_local std::string scratch;
thread_local rapidjson::StringBuffer escaped;
thread_local rapidjson::Writer<rapidjson::StringBuffer> escaper;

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
thread_local json_text record_text;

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

// A key: a field's name, which never needs escaping. Its length is known when the code is
// compiled, so that it is copied without a call.
[[gnu::always_inline]] inline void write_key(json_text& json, record_field field) {
  const std::string_view name = RECORD_FIELDS[field].name;
  const bool comma = json.has_member;
  json.has_member = true;
  char* at = room(json, name.size() + 3 + comma);
  if (comma) *at++ = ',';
  *at++ = '"';
  std::memcpy(at, name.data(), name.size());
  at[name.size()] = '"';
  at[name.size() + 1] = ':';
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

// Writes the fields handed to it as the members of the record's object.
struct json_fields {
  json_text& json;
  [[gnu::always_inline]] void text(record_field field, std::string_view value) {
    write_key(json, field);
    write_string(json, value);
  }
  void texts(record_field field, const std::vector<std::string>& values) {
    write_key(json, field);
    start(json, '[');
    for (const std::string& value : values) {
      separate(json);
      write_string(json, valid_utf8(value, scratch));
    }
    end(json, ']');
  }
  template <typename Number>
  [[gnu::always_inline]] void number(record_field field, Number value) {
    write_key(json, field);
    write_number(json, value);
  }
  [[gnu::always_inline]] void boolean(record_field field, bool value) {
    write_key(json, field);
    write_bool(json, value);
  }
};

// The record with its line end, in record_text until the next record.
std::string_view build_record(const exid::verdict& record, const child_output* contents) {
  json_text& writer = record_text;
  writer.used = 0;
  start(writer, '{');
  json_fields fields{writer};
  visit_record_fields(record, contents, scratch, fields);
  end(writer, '}');
  *room(writer, 1) = '\n';
  return {writer.bytes.get(), writer.used};
}

}  // namespace

void format_json_record(const exid::verdict& record, const child_output* contents,
                        std::string& out) {
  out.assign(build_record(record, contents));
}

void write_json_record(const exid::verdict& record, const child_output* contents) {
  write_output(build_record(record, contents));
}
