// The catalog texts in UTF-8: the code page 437 table and the conversion of every text.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "messages/catalog.h"

namespace {

TEST(CatalogCharset, EveryHighByteAsTheHostsCodePage437Table) {
  iconv_t to_utf8 = ::iconv_open("UTF-8", "CP437");
  if (to_utf8 == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter on this host";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    char in = static_cast<char>(byte);
    char out[8];
    char* in_at = &in;
    char* out_at = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(static_cast<std::size_t>(-1), ::iconv(to_utf8, &in_at, &in_left, &out_at, &out_left));
    EXPECT_EQ(std::string(out, out_at), cp437_to_utf8(std::string(1, in)));
  }
  ::iconv_close(to_utf8);
}

TEST(CatalogCharset, AsciiStaysAndEachHighByteIsReplacedWhereItStands) {
  EXPECT_EQ("", cp437_to_utf8(""));
  EXPECT_EQ("Directory: %s\n\t\x7F", cp437_to_utf8("Directory: %s\n\t\x7F"));
  EXPECT_EQ("commerci\xC3\xABle", cp437_to_utf8("commerci\x89le"));
  EXPECT_EQ("\xC3\x87\xE2\x96\x91\xC2\xA0", cp437_to_utf8("\x80\xB0\xFF"));
}

TEST(CatalogCharset, EveryTextOfTheCatalogIsVisited) {
  message_catalog texts = DUTCH_CATALOG;
  std::size_t visited = 0;
  for_each_text(texts, [&visited](const char*&) { ++visited; });
  // The catalog is nothing but text pointers, so each one is visited once.
  EXPECT_EQ(sizeof(message_catalog) / sizeof(const char*), visited);

  for_each_text(texts, [](const char*& text) {
    if (text != nullptr) text = "converted";
  });
  EXPECT_STREQ("converted", texts.version_line);
  EXPECT_STREQ("converted", texts.exe_text[CATEGORY_TEXT_COUNT - 1]);
  EXPECT_EQ(nullptr, texts.fatal[0]);
}

TEST(CatalogCharset, Utf8TextsAreTheLanguageTextsConverted) {
  use_utf8_texts();
  message_catalog converted = catalog();
  message_catalog compiled = language_catalog();
  EXPECT_NE(&catalog(), &language_catalog());
  std::vector<const char*> expected;
  for_each_text(compiled, [&expected](const char*& text) { expected.push_back(text); });
  std::size_t i = 0;
  for_each_text(converted, [&](const char*& text) {
    SCOPED_TRACE(i);
    if (expected[i] == nullptr) {
      EXPECT_EQ(nullptr, text);
    } else {
      EXPECT_EQ(cp437_to_utf8(expected[i]), text);
    }
    ++i;
  });
}

}  // namespace
