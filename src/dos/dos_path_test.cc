// Path splitting and joining, the last-dot split and the ASCII letter case of DOS names.
#include "dos/dos_path.h"

#include <gtest/gtest.h>

#include <string>

#include "dos/dos_text.h"

namespace {

TEST(SplitPath, Components) {
  const struct {
    std::string path;
    path_parts parts;
  } cases[] = {
      {"C:\\DIR\\PROG.EXE", {"C:", "\\DIR\\", "PROG", ".EXE"}},
      {"a.b\\c", {"", "a.b\\", "c", ""}},
      {"x.tar.gz", {"", "", "x.tar", ".gz"}},
      {"prog.exec", {"", "", "prog", ".exe"}},
      {"..", {"", "..", "", ""}},
      {"dir/.", {"", "dir/.", "", ""}},
      {".profile", {"", "", "", ".pro"}},
      {"   name", {"", "", "name", ""}},
      // Only the first 80 characters are used, then each component is cut.
      {std::string(76, 'x') + "\\NAME.EXE", {"", std::string(65, 'x'), "NAM", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    path_parts parts = split_path(c.path, DOS_PATH_LIMITS);
    EXPECT_EQ(c.parts.drive, parts.drive);
    EXPECT_EQ(c.parts.directory, parts.directory);
    EXPECT_EQ(c.parts.name, parts.name);
    EXPECT_EQ(c.parts.extension, parts.extension);
  }
}

TEST(JoinPath, AddsABackslashOnlyWhereNeeded) {
  EXPECT_EQ("C:DIR\\N.E", join_path("C:", "DIR", "N", ".E"));
  EXPECT_EQ("C:DIR/N", join_path("Cx", "DIR/", "N", ""));
  EXPECT_EQ("\\", join_path("", "\\", "", ""));
  EXPECT_EQ("", join_path("", "", "", ""));
}

TEST(SplitAtLastDot, TheDotStaysWithTheExtension) {
  const struct {
    std::string name, base, extension;
  } cases[] = {
      {"PROG.EXE", "PROG", ".EXE"}, {"x.tar.gz", "x.tar", ".gz"}, {"NAME", "NAME", ""},
      {"NAME.", "NAME", "."},       {".profile", "", ".profile"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dotted_name parts = split_at_last_dot(c.name);
    EXPECT_EQ(c.base, parts.base);
    EXPECT_EQ(c.extension, parts.extension);
  }
}

TEST(DosText, OnlyAsciiLettersChangeCase) {
  std::string text = "aZ09_.~\x80\xE9\x89@[`{";
  make_upper_ascii(text);
  EXPECT_EQ("AZ09_.~\x80\xE9\x89@[`{", text);
  EXPECT_EQ("az09_.~\x80\xC9@[`{", lower_ascii_copy("aZ09_.~\x80\xC9@[`{"));
  EXPECT_TRUE(equal_ignoring_case("Prog.Exe", "PROG.EXE"));
  EXPECT_FALSE(equal_ignoring_case("\xE9", "\xC9"));  // no code page letters
  EXPECT_FALSE(equal_ignoring_case("@", "`"));        // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(equal_ignoring_case("PROG", "PROGS"));
  EXPECT_TRUE(ends_with_ignoring_case("setup.exe", "EXE"));
  EXPECT_TRUE(ends_with_ignoring_case("EXE", "EXE"));
  EXPECT_FALSE(ends_with_ignoring_case("XE", "EXE"));
  EXPECT_FALSE(ends_with_ignoring_case("prog.exe ", "EXE"));
}

}  // namespace
