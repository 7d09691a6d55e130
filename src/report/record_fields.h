// The record of a shown file for programs (--json, --csv): what it tells and its fields in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/pe_header.h"
#include "dos/dos_path.h"
#include "platform/dos_services.h"
#include "report/archive_listing.h"

// Where an examined archive member lies.
struct member_record {
  // The path of the archive on disk as its record would give it, then the path of each archive
  // nested in it as stored in the one before; the member lies in the last.
  std::vector<std::string> archives;
  std::string member;  // the member's path inside the innermost archive, as stored
};

// What the record of one shown file tells, gathered by the file report.
struct shown_file {
  // The host path of the file's directory, "" or ending in "/", as found: its "\" are part of names.
  std::string_view directory;
  std::string_view name;    // the directory entry's name, the host's bytes
  const member_record* member = nullptr;  // an archive member: where it lies, which sets `path`
  file_kind kind = KIND_EXE;
  int id = 0;
  int batch_code = 0;                          // the exit code /B would give for the file
  std::optional<unsigned> version_minor;       // the PKLITE categories' version byte
  std::uint64_t size = 0;
  std::optional<std::uint32_t> header_size;    // EXE files: the size the MZ header announces
  std::uint8_t new_header = NEW_HEADER_NONE;   // the signature at the new-header offset
  pe_facts pe;                                 // its fields, for NEW_HEADER_PE
  bool sfx_checked = false;
  std::string_view description;                // the category text, code page 437, no line end
  const child_output* contents = nullptr;  // the archiver's listing, when one ran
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
// The PE machine's name ("i386", "amd64", ...), else the number as "0x" and four hex digits,
// in `scratch`.
std::string_view pe_machine_name(std::uint16_t machine, std::string& scratch);
// The PE subsystem's name ("gui", "console", ...), or nothing for a number without one.
std::optional<std::string_view> pe_subsystem_name(std::uint16_t subsystem);
// The file's category text in UTF-8.
std::string_view description_utf8(const shown_file& file);

// The reusable text of one record while it is handed to a writer.
struct record_scratch {
  std::string path, text, hex;
};

// The record's path of `file` into `scratch.path`: the archives and the member joined by
// "/", so the path reads as a path on disk would, or the file's directory and name.
inline const std::string& record_path(const shown_file& file, record_scratch& scratch) {
  std::string& path = scratch.path;
  if (file.member != nullptr) {
    path.clear();
    for (const std::string& archive : file.member->archives) path.append(archive).append(1, '/');
    path.append(file.member->member);
  } else {
    path.assign(file.directory);
    path.append(file.name);
  }
  return path;
}

// The path's bytes in lower-case hexadecimal into `scratch.hex`.
inline const std::string& path_in_hex(std::string_view path, record_scratch& scratch) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  scratch.hex.clear();
  for (char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    scratch.hex += HEX_DIGITS[byte >> 4];
    scratch.hex += HEX_DIGITS[byte & 0x0F];
  }
  return scratch.hex;
}

// Hands every field of `file` that applies to it to `out`, in field order: out.text(field,
// UTF-8 text), out.texts(field, host texts, each to be made valid UTF-8), out.number(field,
// value), out.boolean(field, value). A text handed over lasts until the next call.
template <typename writer>
void visit_record_fields(const shown_file& file, record_scratch& scratch, writer& out) {
  const std::string& path = record_path(file, scratch);
  if (is_valid_utf8(path)) {
    out.text(FIELD_PATH, path);
  } else {
    out.text(FIELD_PATH, valid_utf8(path, scratch.text));
    out.text(FIELD_PATH_HEX, path_in_hex(path, scratch));
  }
  if (file.member != nullptr) {
    // Their exact bytes are in path_hex when they are not valid UTF-8.
    out.texts(FIELD_ARCHIVE, file.member->archives);
    out.text(FIELD_MEMBER, valid_utf8(file.member->member, scratch.text));
  }
  out.text(FIELD_KIND, file.kind == KIND_EXE ? "exe" : "com");
  out.text(FIELD_CATEGORY, category_identifier(file.id));
  out.number(FIELD_CODE, static_cast<std::int64_t>(file.batch_code));
  if (file.version_minor) {
    char version[16];
    const int length = std::snprintf(version, sizeof version, "1.%02u", *file.version_minor);
    out.text(FIELD_VERSION, std::string_view(version, static_cast<std::size_t>(length)));
  }
  out.number(FIELD_SIZE, file.size);
  if (file.header_size) {
    out.number(FIELD_HEADER_SIZE, static_cast<std::uint64_t>(*file.header_size));
    out.number(FIELD_SIZE_DIFFERENCE,
               static_cast<std::int64_t>(file.size) - static_cast<std::int64_t>(*file.header_size));
  }
  if (const auto signature = new_header_signature(file.new_header)) {
    out.text(FIELD_NEW_HEADER, *signature);
    if (file.new_header == NEW_HEADER_PE) {
      // Only the fields whose bytes were there.
      if (file.pe.machine) out.text(FIELD_PE_MACHINE, pe_machine_name(*file.pe.machine, scratch.text));
      if (file.pe.optional_magic == 0x10B || file.pe.optional_magic == 0x20B) {
        out.number(FIELD_PE_BITS, static_cast<std::int64_t>(*file.pe.optional_magic == 0x10B ? 32 : 64));
      }
      if (file.pe.subsystem) {
        if (const auto name = pe_subsystem_name(*file.pe.subsystem)) {
          out.text(FIELD_PE_SUBSYSTEM, *name);
        } else {
          out.number(FIELD_PE_SUBSYSTEM, static_cast<std::int64_t>(*file.pe.subsystem));
        }
      }
    }
  }
  out.boolean(FIELD_SFX_CHECKED, file.sfx_checked);
  out.text(FIELD_DESCRIPTION, description_utf8(file));
  if (file.contents != nullptr) {
    out.text(FIELD_CONTENTS, valid_utf8(file.contents->text, scratch.text));
    if (file.contents->truncated) out.boolean(FIELD_CONTENTS_TRUNCATED, true);
  }
}
