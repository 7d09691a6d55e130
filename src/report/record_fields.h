// The record of a shown file for programs (--json, --csv): its fields in order, and their texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exid/verdict.h"
#include "platform/dos_services.h"

// Where an examined archive member lies.
struct member_record {
  // The path of the archive on disk as its record would give it, then the path of each archive
  // nested in it as stored in the one before; the member lies in the last.
  std::vector<std::string> archives;
  std::string member;  // the member's path inside the innermost archive, as stored
};

// The fields of a record, in the order every record gives them.
enum record_field : std::uint8_t {
  FIELD_PATH,
  FIELD_PATH_HEX,
  FIELD_ARCHIVE,
  FIELD_MEMBER,
  FIELD_KIND,
  FIELD_CATEGORY,
  FIELD_CODE,
  FIELD_VERSION,
  FIELD_SIZE,
  FIELD_HEADER_SIZE,
  FIELD_SIZE_DIFFERENCE,
  FIELD_NEW_HEADER,
  FIELD_PE_MACHINE,
  FIELD_PE_BITS,
  FIELD_PE_SUBSYSTEM,
  FIELD_SFX_CHECKED,
  FIELD_DESCRIPTION,
  FIELD_CONTENTS,
  FIELD_CONTENTS_TRUNCATED,
  FIELD_COUNT
};

struct record_field_facts {
  std::string_view name;
  bool in_csv;  // a column of --csv; the archiver's listing is for JSON alone
};

// By record_field.
inline constexpr record_field_facts RECORD_FIELDS[] = {
    {"path", true},          {"path_hex", true},        {"archive", true},
    {"member", true},        {"kind", true},            {"category", true},
    {"code", true},          {"version", true},         {"size", true},
    {"header_size", true},   {"size_difference", true}, {"new_header", true},
    {"pe_machine", true},    {"pe_bits", true},         {"pe_subsystem", true},
    {"sfx_checked", true},   {"description", true},     {"contents", false},
    {"contents_truncated", false},
};
static_assert(std::size(RECORD_FIELDS) == FIELD_COUNT);

// The stable lower-case name of category `id` ("pklite", "arj_sfx", "normal", ...).
const char* category_identifier(int id);
// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);
// `text` when it is valid UTF-8, else its copy in `scratch` with every invalid sequence (a
// lead byte with the continuation bytes read after it, or a byte that starts none) replaced
// by U+FFFD.
std::string_view valid_utf8(std::string_view text, std::string& scratch);
// The new header's signature ("NE", "PE", "LX", "LE"), or nothing for NEW_HEADER_NONE.
std::optional<std::string_view> new_header_signature(std::uint8_t new_header);
// Sets `out` to the bytes of `text` in lower-case hexadecimal.
void hex_of(std::string_view text, std::string& out);
// The PE machine's name ("i386", "amd64", ...), else the number as "0x" and four hex digits,
// in `scratch`.
std::string_view pe_machine_name(std::uint16_t machine, std::string& scratch);
// The PE subsystem's name ("gui", "console", ...), or nothing for a number without one.
std::optional<std::string_view> pe_subsystem_name(std::uint16_t subsystem);
// `description`, a category text of the catalog without its line end, in UTF-8.
std::string_view description_utf8(std::string_view description);

// Hands every field of `record` that applies to it to `out`, in field order: out.text(field,
// UTF-8 text), out.texts(field, host texts, each to be made valid UTF-8), out.number(field,
// value), out.boolean(field, value); then the archiver's listing when `contents` is given,
// made valid UTF-8 in `scratch`. A text handed over lasts until the next call.
template <typename writer>
void visit_record_fields(const exid::verdict& record, const child_output* contents,
                         std::string& scratch, writer& out) {
  out.text(FIELD_PATH, record.path);
  if (record.path_hex) out.text(FIELD_PATH_HEX, *record.path_hex);
  if (record.member) {
    // Their exact bytes are in path_hex when they are not valid UTF-8.
    out.texts(FIELD_ARCHIVE, record.archives);
    out.text(FIELD_MEMBER, *record.member);
  }
  out.text(FIELD_KIND, record.kind);
  out.text(FIELD_CATEGORY, record.category_identifier);
  out.number(FIELD_CODE, static_cast<std::int64_t>(record.code));
  if (record.version) out.text(FIELD_VERSION, *record.version);
  out.number(FIELD_SIZE, record.size);
  if (record.header_size) out.number(FIELD_HEADER_SIZE, *record.header_size);
  if (record.size_difference) out.number(FIELD_SIZE_DIFFERENCE, *record.size_difference);
  if (record.new_header) out.text(FIELD_NEW_HEADER, *record.new_header);
  if (record.pe_machine) out.text(FIELD_PE_MACHINE, *record.pe_machine);
  if (record.pe_bits) out.number(FIELD_PE_BITS, static_cast<std::int64_t>(*record.pe_bits));
  if (record.pe_subsystem) {
    out.text(FIELD_PE_SUBSYSTEM, *record.pe_subsystem);
  } else if (record.pe_subsystem_number) {
    out.number(FIELD_PE_SUBSYSTEM, static_cast<std::int64_t>(*record.pe_subsystem_number));
  }
  out.boolean(FIELD_SFX_CHECKED, record.sfx_checked);
  out.text(FIELD_DESCRIPTION, record.description);
  if (contents != nullptr) {
    out.text(FIELD_CONTENTS, valid_utf8(contents->text, scratch));
    if (contents->truncated) out.boolean(FIELD_CONTENTS_TRUNCATED, true);
  }
}
