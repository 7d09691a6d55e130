// The DOS wildcard matcher on its own: the cases a directory search cannot show easily.
#include "dos/dos_wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DosNameMatches, NamePartAndExtensionPartApart) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      // "*" alone is a name part: it takes names whose extension part is empty.
      {"*", "progexe", true},
      {"*", "prog.", true},
      {"*", "prog.exe", false},
      {"*", ".profile", false},
      {"*.*", ".profile", true},
      {"*.*", "", true},
      // Only the last dot divides, in the name and in the pattern.
      {"*.EXE", "a.b.exe", true},
      {"A.*", "a.b.exe", false},
      {"A.B.*", "a.b.exe", true},
      {"*.B", "a.b.exe", false},
      // "?" may take nothing only where its part ends.
      {"*.EX?", "A.EX", true},
      {"*.E?E", "A.EE", false},
      {"??", "A", true},
      {"?", "", true},
      {"?A", "A", false},
      // A star gives back what it took when the rest needs it.
      {"*AB.EXE", "AAB.EXE", true},
      {"*A*B.EXE", "xAyAzB.EXE", true},
      {"*A*B.EXE", "xAyAzBz.EXE", false},
      // Wildcards in the name are ordinary characters there.
      {"A?C.EXE", "A*C.EXE", true},
      {"A*C", "A.C", false},
      // Only ASCII letters fold; other bytes compare exactly, with wildcards or without.
      {"\xC9T\xC9.EXE", "\xE9t\xE9.exe", false},
      {"\xC9T\xC9.EXE", "\xC9t\xC9.exe", true},
      {"*\xC9.EXE", "T\xE9.EXE", false},
      {"[.EXE", "{.EXE", false},
      // Without wildcards the whole name is compared, dots and all.
      {"PROG.EXE", "PROG.EXE.", false},
      {"PROG", "PROG.", false},
      {"a.b", "A.B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.name);
    EXPECT_EQ(c.matches, dos_name_matches(c.pattern, c.name));
  }
}

}  // namespace
