// The ASCII text helpers: control characters made harmless for a terminal.
#include "dos/dos_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReplaceControlCharacters, ControlsOfBothRangesBecomeOneQuestionMarkEach) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"PLAIN.EXE", "PLAIN.EXE"},
      {"ESC\x1b[2J", "ESC?[2J"},
      {std::string("\0\x1f\x7f", 3), "???"},
      {"CSI\xC2\x9B" "2J", "CSI?2J"},          // U+009B, the 8-bit control sequence introducer
      {"\xC2\x80\xC2\x9F", "??"},              // the first and the last C1 control
      {"\xC2\xA0\xC2\x7F", "\xC2\xA0\xC2?"},   // U+00A0 is no control; 0xC2 before DEL is kept
      {"CAF\x82\x9B", "CAF\x82\x9B"},          // code page 437 letters, not UTF-8 controls
      {"END\xC2", "END\xC2"},                  // a lead byte at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string text = c.text;
    replace_control_characters(text);
    EXPECT_EQ(c.shown, text);
  }
}

}  // namespace
