// The CSV rows of shown files: the header, RFC 4180 quoting, and the JSON record's values.
#include "report/csv_record.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "classify/categories.h"
#include "report/json_record.h"
#include "report/shown_fixture.h"

namespace {

std::string row_of(const shown_fixture& file) {
  std::string out;
  format_csv_row(file.record(), out);
  return out;
}

// The cells of one row ending in "\r\n", read as RFC 4180 describes; a failure when the row is
// not well formed.
std::vector<std::string> cells_of(const std::string& row) {
  // A row has one cell more than it has separating commas, so the list starts with one empty cell
  // and each comma outside quotes adds the next.
  std::vector<std::string> cells(1);
  bool quoted = false;
  std::size_t at = 0;
  for (; at < row.size(); ++at) {
    const char c = row[at];
    if (quoted) {
      if (c != '"') {
        cells.back() += c;
      } else if (at + 1 < row.size() && row[at + 1] == '"') {
        // Inside quotes a doubled quote stands for one character, so the second is stepped over:
        // "A""B.EXE" in quotes reads as A"B.EXE.
        cells.back() += '"';
        ++at;
      } else {
        quoted = false;
      }
    } else if (c == '"' && cells.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c == '\r' && row.substr(at) == "\r\n") {
      // Only a "\r\n" that is the last two characters ends the row; a lone or early one outside
      // quotes falls through to the failure below.
      return cells;
    } else if (c == '"' || c == '\r' || c == '\n') {
      ADD_FAILURE() << "unquoted " << int(c) << " at " << at << " of " << row;
    } else {
      cells.back() += c;
    }
  }
  // Reached when the row runs out before a line end outside quotes, as with a quote never closed.
  // The failure does not stop the test, and the list still has at least one cell to index.
  ADD_FAILURE() << "no line end: " << row;
  return cells;
}

shown_fixture plain_exe() {
  shown_fixture file;
  file.name = "GAME.EXE";
  file.check_sfx = false;
  file.found.size = 4000;
  file.found.announced = 4100;
  return file;
}

TEST(CsvRecord, HeaderAndRowInTheRecordsOrder) {
  std::string header;
  format_csv_header(header);
  EXPECT_EQ(
      "path,path_hex,archive,member,kind,category,code,version,size,header_size,size_difference,"
      "new_header,pe_machine,pe_bits,pe_subsystem,sfx_checked,description\r\n",
      header);
  // The size 4000 less the announced 4100 gives -100, and because the two differ a normal file's
  // code is 50 instead of its category's number plus one.
  EXPECT_EQ("GAME.EXE,,,,exe,normal,50,,4000,4100,-100,,,,,false,"
            "is a normal (or self-extracting) EXECute file\r\n",
            row_of(plain_exe()));
}

TEST(CsvRecord, CellsQuotedWhereTheyMustBe) {
  const struct {
    const char* what;
    std::string_view name;
    std::string first_cell;
  } cases[] = {
      {"comma", "A,B.EXE", "\"A,B.EXE\""},
      {"quote", "A\"B.EXE", "\"A\"\"B.EXE\""},
      {"line feed", "A\nB.EXE", "\"A\nB.EXE\""},
      {"carriage return", "A\rB.EXE", "\"A\rB.EXE\""},
      {"blank and semicolon stay plain", "A B;C.EXE", "A B;C.EXE"},
      {"a quote inside, not first", "AB\".EXE", "\"AB\"\".EXE\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shown_fixture file = plain_exe();
    file.name = c.name;
    const std::string row = row_of(file);
    // The 8 is the length of ",,,,exe,": comparing past the first cell shows that its quoting
    // ended where it should and shifted no later column.
    EXPECT_EQ(c.first_cell + ",,,,exe,", row.substr(0, c.first_cell.size() + 8));
    EXPECT_EQ(std::string(c.name), cells_of(row)[0]);
  }
}

// Every cell holds what the JSON record of the same file holds in that field, and every field
// the JSON record has but the listing's has a column: a field added to the record is a column.
TEST(CsvRecord, EachCellIsTheJsonFieldsValue) {
  // The path joins these names with "/", and the byte 0x82 makes it invalid UTF-8, so this one
  // record fills the archive, member and path_hex columns. The member's comma and quotes need
  // quoting too.
  const member_record nested{{"A.TGZ", "IN/\x82.ZIP"}, "x,\"Y\".EXE"};
  child_output listing;
  listing.text = "listing";
  std::vector<shown_fixture> files(6, plain_exe());
  files[1].directory = "SUB/";
  // 0x82 alone is not valid UTF-8 while 0xC3 0xA9 is, so the name mixes a byte that must be
  // replaced with a character that must survive.
  files[1].name = "CAF\x82 \xC3\xA9.COM";
  files[1].kind = KIND_COM;
  // Without an announced size the header size and the size difference are both absent.
  files[1].found.announced.reset();
  files[2].found.found = {.id = CAT_PKLITE, .version = 15};
  files[2].check_sfx = true;
  files[3].member = &nested;
  files[4].found.found = {.id = CAT_NEW_EXE, .new_header = NEW_HEADER_PE};
  files[4].found.pe = {0x8664, 0x20B, 3};
  files[5].found.found = {.id = CAT_NEW_EXE, .new_header = NEW_HEADER_PE};
  files[5].found.pe = {0x1234, 0x10B, 99};  // a machine and a subsystem without names

  std::string header;
  format_csv_header(header);
  const std::vector<std::string> columns = cells_of(header);
  for (const shown_fixture& file : files) {
    SCOPED_TRACE(file.name);
    std::string json;
    // Only this file's JSON gets a listing, which adds the "contents" field that the rows leave
    // out.
    format_json_record(file.record(), file.found.found.id == CAT_PKLITE ? &listing : nullptr, json);
    rapidjson::Document record;
    record.Parse(json.c_str(), json.size());
    ASSERT_FALSE(record.HasParseError()) << json;
    const std::vector<std::string> cells = cells_of(row_of(file));
    // Must stop the test on a mismatch, since the loop below indexes the cells by column.
    ASSERT_EQ(columns.size(), cells.size());
    std::size_t json_fields_in_columns = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      SCOPED_TRACE(columns[i]);
      const auto found = record.FindMember(columns[i].c_str());
      if (found == record.MemberEnd()) {
        // A field that does not apply is missing from the JSON, and its column must then be empty
        // rather than dropped.
        EXPECT_EQ("", cells[i]);
        continue;
      }
      ++json_fields_in_columns;
      const rapidjson::Value& value = found->value;
      if (value.IsString()) {
        EXPECT_EQ(std::string(value.GetString(), value.GetStringLength()), cells[i]);
      } else if (value.IsBool()) {
        EXPECT_EQ(value.GetBool() ? "true" : "false", cells[i]);
      } else if (value.IsInt64()) {
        EXPECT_EQ(std::to_string(value.GetInt64()), cells[i]);
      } else {
        // Any other value, such as a list, stands in the cell as JSON text. It is parsed and
        // compared by value, so differences in spacing do not matter.
        rapidjson::Document cell;
        cell.Parse(cells[i].c_str(), cells[i].size());
        EXPECT_TRUE(cell == value) << cells[i];
      }
    }
    const std::size_t listing_fields = record.HasMember("contents") ? 1 : 0;
    // The loop goes by columns and would not notice a JSON field that has none; the count does.
    EXPECT_EQ(record.MemberCount() - listing_fields, json_fields_in_columns) << json;
  }
}

}  // namespace
