// Both catalogs: the same entries, the same conversions, the title lines at their columns.
#include "messages/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The printf conversions of a text, in order ("%02d", "%s", ...).
std::vector<std::string> conversions(const char* text) {
  std::vector<std::string> found;
  if (text == nullptr) return found;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    const char* start = p++;
    while (*p != '\0' && std::string("0123456789l").find(*p) != std::string::npos) ++p;
    if (*p == '\0') break;
    found.emplace_back(start, p + 1);
  }
  return found;
}

// Every text entry of a catalog, in field order.
std::vector<const char*> entries(const message_catalog& c) {
  std::vector<const char*> all = {c.banner, c.usage_title};
  all.insert(all.end(), std::begin(c.usage_lines), std::end(c.usage_lines));
  all.insert(all.end(), std::begin(c.fatal), std::end(c.fatal));
  all.insert(all.end(), {c.pause_prompt, c.heading_named, c.heading_current, c.is_a});
  all.insert(all.end(), std::begin(c.exe_text), std::end(c.exe_text));
  all.insert(all.end(), std::begin(c.com_text), std::end(c.com_text));
  all.insert(all.end(), {c.normal_exe_unchecked, c.normal_com_unchecked, c.new_exe_conjunction,
                         c.totals_files, c.totals_groups, c.totals_other, c.totals_packers,
                         c.no_memory, c.version_line});
  return all;
}

TEST(Catalog, BothBuildsHaveTheSameEntriesAndConversions) {
  std::vector<const char*> english = entries(ENGLISH_CATALOG);
  std::vector<const char*> dutch = entries(DUTCH_CATALOG);
  ASSERT_EQ(english.size(), dutch.size());
  for (std::size_t i = 0; i < english.size(); ++i) {
    SCOPED_TRACE(english[i] != nullptr ? english[i] : "(none)");
    EXPECT_EQ(english[i] == nullptr, dutch[i] == nullptr) << "entry " << i;
    EXPECT_EQ(conversions(english[i]), conversions(dutch[i])) << "entry " << i;
  }
}

TEST(Catalog, CategoryTextsExistExactlyForTheIdsEachClassifierGives) {
  // Ids the EXE classifier never gives, and those the COM classifier never gives.
  const std::vector<int> not_exe = {CAT_SHRINK, CAT_ICE};
  const std::vector<int> not_com = {CAT_ARJ_SFX, CAT_ZIP_SFX, CAT_PAK_SFX, CAT_ARC_SFX,
                                    CAT_DWC_SFX, CAT_ZOO_SFX, CAT_LZEXE,   CAT_EXEPACK,
                                    CAT_HYPER_SFX, CAT_LHA_SFX, CAT_TINYPROG, CAT_NEW_EXE,
                                    CAT_PACK,    CAT_DIET_HACKED};
  for (const message_catalog* c : {&ENGLISH_CATALOG, &DUTCH_CATALOG}) {
    for (int id = 0; id < CATEGORY_COUNT; ++id) {
      SCOPED_TRACE(id);
      bool exe = std::find(not_exe.begin(), not_exe.end(), id) == not_exe.end();
      bool com = std::find(not_com.begin(), not_com.end(), id) == not_com.end();
      EXPECT_EQ(exe, c->exe_text[id] != nullptr);
      EXPECT_EQ(com, c->com_text[id] != nullptr);
      if (exe) {
        EXPECT_EQ('\n', std::string(c->exe_text[id]).back());
      }
      if (com) {
        EXPECT_EQ('\n', std::string(c->com_text[id]).back());
      }
    }
  }
}

// The column (1 for the first character) at which `field` starts in `line`.
std::size_t column_of(const std::string& line, const std::string& field) {
  return line.find(field) + 1;
}

TEST(Catalog, TitleLinesPutTheirFieldsAtTheirColumns) {
  const std::string en_banner = ENGLISH_CATALOG.banner;
  EXPECT_EQ(0u, en_banner.find("EXID "));
  EXPECT_EQ(30u, column_of(en_banner, "version 1.00"));
  EXPECT_EQ(63u, column_of(en_banner, "for help: EXID /h\n"));
  EXPECT_EQ(79u + 1, en_banner.size());

  const std::string nl_banner = DUTCH_CATALOG.banner;
  EXPECT_EQ(0u, nl_banner.find("EXID "));
  EXPECT_EQ(31u, column_of(nl_banner, "versie 1.00"));
  EXPECT_EQ(67u, column_of(nl_banner, "hulp: EXID /h\n"));
  EXPECT_EQ(79u + 1, nl_banner.size());

  const std::string en_title = ENGLISH_CATALOG.usage_title;
  EXPECT_EQ(30u, column_of(en_title, "version 1.00"));
  EXPECT_EQ(' ', en_title[65]);
  EXPECT_NE(' ', en_title[66]);  // the maker notice starts at column 67
  const std::string nl_title = DUTCH_CATALOG.usage_title;
  EXPECT_EQ(31u, column_of(nl_title, "versie 1.00"));
  EXPECT_EQ(en_title.substr(66), nl_title.substr(66));
  for (const std::string& line : {en_banner, nl_banner, en_title, nl_title}) {
    EXPECT_EQ(std::string::npos, line.find("  \n")) << "no trailing blanks: " << line;
  }
}

TEST(Catalog, TextsAreAsciiButTheDutchEDiaeresis) {
  for (const message_catalog* c : {&ENGLISH_CATALOG, &DUTCH_CATALOG}) {
    for (const char* text : entries(*c)) {
      if (text == nullptr) continue;
      for (const char* p = text; *p != '\0'; ++p) {
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte >= 0x80) {
          EXPECT_EQ(c, &DUTCH_CATALOG);
          EXPECT_EQ(0x89, byte) << text;
        }
      }
    }
  }
  EXPECT_STREQ("PKlite (commerci\x89le) file, versie 1.%02d\n",
               DUTCH_CATALOG.exe_text[CAT_PKLITE_COMMERCIAL]);
}

}  // namespace
