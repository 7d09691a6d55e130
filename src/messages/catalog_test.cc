// Both catalogs: the same entries, the same conversions, ASCII texts.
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
  std::vector<const char*> all;
  message_catalog copy = c;
  for_each_text(copy, [&all](const char*& text) { all.push_back(text); });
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
}

}  // namespace
