// The records of shown files as CSV: the fields of the JSON record, a column each.
#include "report/csv_record.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <iterator>

namespace {

// Appends `text` as one cell: quoted, with its quotes doubled, when it holds a comma, a quote
// or a line end; as it is otherwise.
void append_cell(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Takes the fields handed to it as the text of their cells.
struct csv_fields {
  std::string cells[FIELD_COUNT];
  bool present[FIELD_COUNT] = {};
  std::string scratch;

  void text(record_field field, std::string_view value) {
    cells[field].assign(value);
    present[field] = true;
  }
  // A list of texts is the JSON array of them, so that any name reads back as it was.
  void texts(record_field field, const std::vector<std::string>& values) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const std::string& value : values) {
      const std::string_view valid = valid_utf8(value, scratch);
      writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
    }
    writer.EndArray();
    text(field, std::string_view(buffer.GetString(), buffer.GetSize()));
  }
  template <typename Number>
  void number(record_field field, Number value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text(field, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  void boolean(record_field field, bool value) { text(field, value ? "true" : "false"); }
};

// Reused for every row, so that a row allocates nothing once they have grown.
std::string listing_text;  // the archiver's listing, which rows never hold
csv_fields fields;
std::string row;
bool header_written = false;

}  // namespace

void format_csv_header(std::string& out) {
  out.clear();
  for (const record_field_facts& field : RECORD_FIELDS) {
    if (!field.in_csv) continue;
    if (!out.empty()) out += ',';
    append_cell(out, field.name);
  }
  out += "\r\n";
}

void format_csv_row(const exid::verdict& record, std::string& out) {
  std::fill(std::begin(fields.present), std::end(fields.present), false);
  visit_record_fields(record, nullptr, listing_text, fields);
  out.clear();
  bool first = true;
  for (int field = 0; field < FIELD_COUNT; ++field) {
    if (!RECORD_FIELDS[field].in_csv) continue;
    if (!first) out += ',';
    first = false;
    if (fields.present[field]) append_cell(out, fields.cells[field]);
  }
  out += "\r\n";
}

void write_csv_record(const exid::verdict& record) {
  format_csv_row(record, row);
  if (!header_written) {
    // In the same write as the first row, so that an interrupted run leaves whole rows.
    std::string header;
    format_csv_header(header);
    row.insert(0, header);
    header_written = true;
  }
  write_output(row);
}
