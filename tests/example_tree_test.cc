// The bundled example tree: one crafted head per category, listed with and without /A.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

TEST(ExampleTree, ListsEveryCategory) {
  const struct {
    const std::string& program;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {EXID, {"/D"}, "example_D.txt"},
      {EXID, {"/A", "/D"}, "example_AD.txt"},
      {EXID_NL, {"/A", "/D"}, "example_AD_nl.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    run_result r = run_program(c.program, c.args, in_dir(EXID_EXAMPLE_TREE));
    EXPECT_EQ(read_expected(c.expected), r.out);
    EXPECT_EQ(0, r.exit_code);
  }
}

}  // namespace
