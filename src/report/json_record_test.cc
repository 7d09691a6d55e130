// The JSON record of a shown file as the report makes it: field order, escaping, UTF-8 repair
// and the identifiers.
#include "report/json_record.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <optional>
#include <set>
#include <string>

#include "classify/categories.h"
#include "report/shown_fixture.h"

namespace {

std::string record_of(const shown_fixture& file, const child_output* contents = nullptr) {
  std::string out;
  format_json_record(file.record(), contents, out);
  return out;
}

shown_fixture pklite_exe() {
  shown_fixture file;
  file.directory = "PACKERS/";
  file.name = "TOOL.EXE";
  file.found.found = {.id = CAT_PKLITE, .version = 15};
  file.found.size = 42166;
  file.found.announced = 42000;
  return file;
}

TEST(JsonRecord, FieldsInTheirOrderOnOneLine) {
  EXPECT_EQ(
      "{\"path\":\"PACKERS/TOOL.EXE\",\"kind\":\"exe\",\"category\":\"pklite\",\"code\":2,"
      "\"version\":\"1.15\",\"size\":42166,\"header_size\":42000,\"size_difference\":166,"
      "\"sfx_checked\":true,\"description\":\"is a PKlite file, version 1.15\"}\n",
      record_of(pklite_exe()));
}

TEST(JsonRecord, FieldsThatDependOnTheFile) {
  shown_fixture com;
  com.name = "HELLO.COM";
  com.kind = KIND_COM;
  com.found.size = 1200;
  com.check_sfx = false;

  shown_fixture short_exe = pklite_exe();
  short_exe.directory = "sub/";
  short_exe.found.found = {.id = CAT_NORMAL, .version = 15};  // the version only of PKLITE
  short_exe.found.size = 4000;
  short_exe.found.announced = 5000;

  shown_fixture big = short_exe;
  big.directory = "";
  big.name = "BIG.EXE";
  big.found.size = 5'000'000'000ull;  // past 32 bits
  big.found.announced = 0xFFFFFFFFu;

  shown_fixture version_three = pklite_exe();
  version_three.found.found = {.id = CAT_PKLITE_COMMERCIAL, .version = 3};
  version_three.found.announced = 42166;

  const struct {
    const char* what;
    shown_fixture file;
    std::string expected;
  } cases[] = {
      {"COM file: no header fields", com,
       "{\"path\":\"HELLO.COM\",\"kind\":\"com\",\"category\":\"normal\",\"code\":11,\"size\":1200,"
       "\"sfx_checked\":false,\"description\":\"is a normal (or self-extracting) COMmand file\"}\n"},
      {"shorter than its header: negative difference", short_exe,
       "{\"path\":\"sub/TOOL.EXE\",\"kind\":\"exe\",\"category\":\"normal\",\"code\":50,"
       "\"size\":4000,\"header_size\":5000,\"size_difference\":-1000,\"sfx_checked\":true,"
       "\"description\":\"is a normal EXEcute file\"}\n"},
      {"sizes past 32 bits", big,
       "{\"path\":\"BIG.EXE\",\"kind\":\"exe\",\"category\":\"normal\",\"code\":50,"
       "\"size\":5000000000,\"header_size\":4294967295,\"size_difference\":705032705,"
       "\"sfx_checked\":true,\"description\":\"is a normal EXEcute file\"}\n"},
      {"version byte zero-padded, equal sizes", version_three,
       "{\"path\":\"PACKERS/TOOL.EXE\",\"kind\":\"exe\",\"category\":\"pklite_commercial\","
       "\"code\":25,\"version\":\"1.03\",\"size\":42166,\"header_size\":42166,"
       "\"size_difference\":0,\"sfx_checked\":true,"
       "\"description\":\"is a PKlite (commercial) file, version 1.03\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, record_of(c.file));
  }
}

// The "path" and "path_hex" fields of a record for `name` in the current directory.
std::string path_fields(std::string_view directory, std::string_view name) {
  shown_fixture file = pklite_exe();
  file.directory = directory;
  file.name = name;
  std::string record = record_of(file);
  return record.substr(0, record.find(",\"kind\""));
}

// The new header's fields stand between size_difference and sfx_checked; a PE value without a
// name is written as its number, and a field not read is left out.
TEST(JsonRecord, NewHeaderFields) {
  using u16 = std::optional<std::uint16_t>;
  const struct {
    const char* what;
    std::uint8_t new_header;
    u16 machine, magic, subsystem;
    std::string fields;
  } cases[] = {
      {"none", NEW_HEADER_NONE, 0x14C, 0x10B, 2, ""},
      {"NE", NEW_HEADER_NE, 0x14C, 0x10B, 2, "\"new_header\":\"NE\","},
      {"LE", NEW_HEADER_LE, {}, {}, {}, "\"new_header\":\"LE\","},
      {"PE32 GUI for i386", NEW_HEADER_PE, 0x14C, 0x10B, 2,
       "\"new_header\":\"PE\",\"pe_machine\":\"i386\",\"pe_bits\":32,\"pe_subsystem\":\"gui\","},
      {"PE32+ EFI for arm64", NEW_HEADER_PE, 0xAA64, 0x20B, 12,
       "\"new_header\":\"PE\",\"pe_machine\":\"arm64\",\"pe_bits\":64,\"pe_subsystem\":\"efi\","},
      {"names unknown", NEW_HEADER_PE, 0x01C2, 0x107, 14,
       "\"new_header\":\"PE\",\"pe_machine\":\"0x01c2\",\"pe_subsystem\":14,"},
      {"fields not read", NEW_HEADER_PE, 0x8664, {}, {},
       "\"new_header\":\"PE\",\"pe_machine\":\"amd64\","},
      {"nothing past the signature", NEW_HEADER_PE, {}, {}, {}, "\"new_header\":\"PE\","},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shown_fixture file = pklite_exe();
    file.found.found.new_header = c.new_header;
    file.found.pe = {c.machine, c.magic, c.subsystem};
    EXPECT_EQ(
        "{\"path\":\"PACKERS/TOOL.EXE\",\"kind\":\"exe\",\"category\":\"pklite\",\"code\":2,"
        "\"version\":\"1.15\",\"size\":42166,\"header_size\":42000,\"size_difference\":166," +
            c.fields + "\"sfx_checked\":true,\"description\":\"is a PKlite file, version 1.15\"}\n",
        record_of(file));
  }
}

TEST(JsonRecord, PathsEscapedAndRepaired) {
  const struct {
    const char* what;
    std::string_view directory, name;
    std::string expected;
  } cases[] = {
      {"a \\ in a directory's or the file's name is part of the name", "A\\B/", "x\\y.EXE",
       "{\"path\":\"A\\\\B/x\\\\y.EXE\""},
      {"quote, control byte, newline and DEL", "", "a\"b\x01\n\x7F.EXE",
       "{\"path\":\"a\\\"b\\u0001\\n\x7F.EXE\""},
      {"valid UTF-8 is kept as it is, no hex", "", "caf\xC3\xA9 \xF0\x9F\x98\x80.EXE",
       "{\"path\":\"caf\xC3\xA9 \xF0\x9F\x98\x80.EXE\""},
      {"code page 437 byte", "", "CAF\x82.EXE",
       "{\"path\":\"CAF\xEF\xBF\xBD.EXE\",\"path_hex\":\"434146822e455845\""},
      {"cut-off sequence before an ASCII byte", "", "\xE2\x82" "A",
       "{\"path\":\"\xEF\xBF\xBD" "A\",\"path_hex\":\"e28241\""},
      {"cut off by the end of the name", "D/", "\xF0\x9F\x98",
       "{\"path\":\"D/\xEF\xBF\xBD\",\"path_hex\":\"442ff09f98\""},
      {"encoded surrogate: one sequence", "", "\xED\xA0\x80",
       "{\"path\":\"\xEF\xBF\xBD\",\"path_hex\":\"eda080\""},
      {"overlong lead byte and a lone continuation byte", "", "\xC0\x80",
       "{\"path\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"path_hex\":\"c080\""},
      {"bytes that start no sequence", "", "\xFF\xFE\x80",
       "{\"path\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"path_hex\":\"fffe80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, path_fields(c.directory, c.name));
  }
}

// Each byte that must be escaped, and bytes next to those that must not, at every place of
// names up to 17 bytes long: the record's "path" is what RapidJSON's writer makes of it.
TEST(JsonRecord, EveryPlaceOfABytePlainOrEscaped) {
  for (char special : {'"', '\\', '\x01', '\x1F', ' ', '!', '#', '[', ']', '\x7F'}) {
    for (std::size_t length = 1; length <= 17; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string name(length, 'a');
        name[at] = special;
        shown_fixture file = pklite_exe();
        file.directory = "";
        file.name = name;
        rapidjson::StringBuffer expected;
        rapidjson::Writer<rapidjson::StringBuffer> writer(expected);
        writer.String(file.name.data(), static_cast<rapidjson::SizeType>(file.name.size()));
        const std::string record = record_of(file);
        EXPECT_EQ(std::string("{\"path\":") + expected.GetString() + ",\"kind\"",
                  record.substr(0, record.find(",\"kind\"") + 7))
            << int(special) << " at " << at << " of " << length;
      }
    }
  }
}

TEST(JsonRecord, MembersOfArchivesNameTheirArchives) {
  const struct {
    const char* what;
    member_record where;
    std::string expected;
  } cases[] = {
      {"member in a folder of an archive on disk", {{"GAMES/DOOM.ZIP"}, "SETUP/DOOM.EXE"},
       "{\"path\":\"GAMES/DOOM.ZIP/SETUP/DOOM.EXE\",\"archive\":[\"GAMES/DOOM.ZIP\"],"
       "\"member\":\"SETUP/DOOM.EXE\""},
      {"nested archive, member names kept as stored", {{"A.TGZ", "IN/B.ZIP"}, "x\\Y.EXE"},
       "{\"path\":\"A.TGZ/IN/B.ZIP/x\\\\Y.EXE\",\"archive\":[\"A.TGZ\",\"IN/B.ZIP\"],"
       "\"member\":\"x\\\\Y.EXE\""},
      {"code page 437 bytes: repaired in every field, exact in path_hex",
       {{"\x82.ZIP", "\x8A.ZIP"}, "\x85.EXE"},
       "{\"path\":\"\xEF\xBF\xBD.ZIP/\xEF\xBF\xBD.ZIP/\xEF\xBF\xBD.EXE\","
       "\"path_hex\":\"822e5a49502f8a2e5a49502f852e455845\","
       "\"archive\":[\"\xEF\xBF\xBD.ZIP\",\"\xEF\xBF\xBD.ZIP\"],\"member\":\"\xEF\xBF\xBD.EXE\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shown_fixture file = pklite_exe();
    file.member = &c.where;  // its prefix and name are the heading's, not the record's
    const std::string record = record_of(file);
    EXPECT_EQ(c.expected + ",\"kind\":\"exe\"", record.substr(0, record.find(",\"category\"")));
  }
}

TEST(JsonRecord, DescriptionFromCodePage437AndContents) {
  // The catalog's texts are code page 437 until they are converted for a UTF-8 terminal.
  EXPECT_EQ("is een PKlite (commerci\xC3\xAB" "le) \xE2\x96\x91\xC2\xA0",
            description_utf8("is een PKlite (commerci\x89le) \xB0\xFF"));
  shown_fixture file;
  file.name = "Z.EXE";
  file.found.found = {.id = CAT_ZIP_SFX};
  file.found.size = 10;
  file.found.announced = 10;
  child_output listing;
  listing.text = std::string("line\tone\n\x01\0end \x89\n", 17);
  const std::string head =
      "{\"path\":\"Z.EXE\",\"kind\":\"exe\",\"category\":\"zip_sfx\",\"code\":4,\"size\":10,"
      "\"header_size\":10,\"size_difference\":0,\"sfx_checked\":true,"
      "\"description\":\"is a ZIP-execute file\","
      "\"contents\":\"line\\tone\\n\\u0001\\u0000end \xEF\xBF\xBD\\n\"";
  EXPECT_EQ(head + "}\n", record_of(file, &listing));
  listing.truncated = true;
  EXPECT_EQ(head + ",\"contents_truncated\":true}\n", record_of(file, &listing));
  listing = {};
  EXPECT_EQ(head.substr(0, head.find("\"line")) + "\"\"}\n", record_of(file, &listing));
  EXPECT_EQ(head.substr(0, head.find(",\"contents")) + "}\n", record_of(file));
}

// One record reused from file to file, as the report and the library's scan reuse it: no field
// of a file is left in the record of the next.
TEST(JsonRecord, AReusedRecordKeepsNothingOfTheFileBefore) {
  const member_record where{{"\x82.ZIP"}, "IN/A.EXE"};
  shown_fixture member = pklite_exe();
  member.member = &where;
  member.found.found.new_header = NEW_HEADER_PE;
  member.found.pe = {0x14C, 0x10B, 14};
  shown_fixture pe = pklite_exe();
  pe.name = "\xFF.EXE";
  pe.found.found = {.id = CAT_NEW_EXE, .new_header = NEW_HEADER_PE};
  pe.found.pe = {0x8664, 0x20B, 3};
  shown_fixture com;
  com.name = "HELLO.COM";
  com.kind = KIND_COM;
  com.found.size = 1200;
  const shown_fixture files[] = {member, pe, com, member, com, pe};
  exid::verdict reused;
  for (const shown_fixture& file : files) {
    SCOPED_TRACE(file.name);
    std::string fresh, again;
    format_json_record(file.record(), nullptr, fresh);
    format_json_record(file.record(reused), nullptr, again);
    EXPECT_EQ(fresh, again);
  }
}

TEST(CategoryIdentifier, OneLowerCaseNamePerCategory) {
  std::set<std::string> seen;
  for (int id = 0; id < CATEGORY_COUNT; ++id) {
    std::string name = category_identifier(id);
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second);
    EXPECT_EQ(std::string::npos, name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"));
  }
  const struct {
    int id;
    const char* name;
  } pinned[] = {
      {CAT_MISNAMED, "misnamed"},   {CAT_PKLITE, "pklite"},       {CAT_ARJ_SFX, "arj_sfx"},
      {CAT_NORMAL, "normal"},       {CAT_LARC_SFX, "larc_sfx"},   {CAT_NEW_EXE, "new_exe"},
      {CAT_SCRNCH_SFX, "scrnch_sfx"}, {CAT_PKLITE_COMMERCIAL, "pklite_commercial"},
      {CAT_DIET_HACKED, "diet_hacked"},
  };
  for (const auto& p : pinned) EXPECT_STREQ(p.name, category_identifier(p.id));
}

}  // namespace
