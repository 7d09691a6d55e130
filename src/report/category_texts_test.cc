// The catalogs' category texts against the category table: which exist, which show a version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "classify/categories.h"
#include "messages/catalog.h"

namespace {

TEST(CategoryTexts, ExistExactlyForTheIdsEachClassifierGives) {
  for (const message_catalog* c : {&ENGLISH_CATALOG, &DUTCH_CATALOG}) {
    for (const category_facts& row : CATEGORY_FACTS) {
      SCOPED_TRACE(row.identifier);
      const char* exe = c->exe_text[row.id];
      const char* com = c->com_text[row.id];
      EXPECT_EQ(row.exe, exe != nullptr);
      EXPECT_EQ(row.com, com != nullptr);
      for (const char* text : {exe, com}) {
        if (text == nullptr) continue;
        EXPECT_EQ('\n', std::string(text).back());
        // The version byte is the one argument of a text that shows it; the new-format
        // text takes the conjunction; no other text is a format.
        EXPECT_EQ(row.shows_version, std::strstr(text, "%02d") != nullptr) << text;
        if (!row.shows_version && row.id != CAT_NEW_EXE) {
          EXPECT_EQ(nullptr, std::strchr(text, '%')) << text;
        }
      }
    }
  }
  EXPECT_STREQ("PKlite (commerci\x89le) file, versie 1.%02d\n",
               DUTCH_CATALOG.exe_text[CAT_PKLITE_COMMERCIAL]);
}

}  // namespace
