// The command line end to end: usage text, option errors, banner, exit codes, both builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

struct build {
  const std::string& program;
  std::string usage;
  std::string banner;
  std::string unknown_option, bad_r, bad_c;
};

const build& english() {
  static const build b{EXID,
                       read_file(TEST_DATA_DIR + "/expected/usage_en.txt"),
                       ENGLISH_BANNER,
                       "Error, unknown option, type exid /h to get more help\n",
                       "Error, wrong option /R, only /RO and /RN are possible\n",
                       "\nError, wrong letter after /C, type exid /h to get more help\n"};
  return b;
}

const build& dutch() {
  static const build b{EXID_NL,
                       read_file(TEST_DATA_DIR + "/expected/usage_nl.txt"),
                       DUTCH_BANNER,
                       "Error, onbekende optie, type exid /h voor meer hulp\n",
                       "Error, foutieve optie bij /R, alleen /RO en /RN zijn toegestaan\n",
                       "\nError, foutieve letter achter /C, type exid /h voor meer hulp\n"};
  return b;
}

TEST(CommandLine, UsageTextWithoutBannerAndExitCodeOne) {
  for (const build* b : {&english(), &dutch()}) {
    ASSERT_EQ(19, std::count(b->usage.begin(), b->usage.end(), '\n') - 1) << "fixture";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"/h"}, {"/H"}, {"/help"}, {"/B", "/h"}, {"/H", "/X"},
          {"target", "/h", "second", "third"}}) {
      SCOPED_TRACE(b->program + " " + testing::PrintToString(args));
      run_result r = run_program(b->program, args);
      EXPECT_EQ(b->usage, r.out);
      EXPECT_EQ("", r.err);
      EXPECT_EQ(1, r.exit_code);
    }
  }
}

// Standard output that cannot be written ends the run with a line saying why, whatever the run
// was writing.
TEST(CommandLine, WriteErrorOnStandardOutputIsTold) {
  run_options options = in_dir(EXID_EXAMPLE_TREE);
  options.stdout_path = "/dev/full";
  for (const build* b : {&english(), &dutch()}) {
    const std::string told = (b == &english() ? "exid: write error: " : "exid-nl: schrijffout: ") +
                             std::string("No space left on device\n");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"/D"}, {"/D", "--json"}, {"--help"}, {"--version"}, {"/h"}}) {
      SCOPED_TRACE(b->program + " " + testing::PrintToString(args));
      run_result r = run_program(b->program, args, options);
      EXPECT_EQ(told, r.err);
      EXPECT_EQ(1, r.exit_code);
    }
  }
}

TEST(CommandLine, OptionErrorsInArgumentOrder) {
  enum expected { UNKNOWN_OPTION, BAD_R, BAD_C };
  const struct {
    std::vector<std::string> args;
    expected message;
  } cases[] = {
      {{"/AD"}, UNKNOWN_OPTION},
      {{"/"}, UNKNOWN_OPTION},
      {{"/X"}, UNKNOWN_OPTION},
      {{"/1"}, UNKNOWN_OPTION},
      {{"/E"}, UNKNOWN_OPTION},
      {{"/AA"}, UNKNOWN_OPTION},
      {{"/CX"}, BAD_C},
      {{"/cxy"}, BAD_C},
      {{"/CDE"}, UNKNOWN_OPTION},
      {{"/R"}, BAD_R},
      {{"/RX"}, BAD_R},
      {{"/RON"}, UNKNOWN_OPTION},
      {{"/X", "/H"}, UNKNOWN_OPTION},
      {{"a", "b", "/X"}, UNKNOWN_OPTION},
      {{"a", "/X", "b"}, UNKNOWN_OPTION},
      {{"-A", "b", "/x"}, UNKNOWN_OPTION},
      {{"/RO", "/CD", "/R"}, BAD_R},
  };
  for (const build* b : {&english(), &dutch()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(b->program + " " + testing::PrintToString(c.args));
      const std::string* text[] = {&b->unknown_option, &b->bad_r, &b->bad_c};
      run_result r = run_program(b->program, c.args);
      EXPECT_EQ(*text[c.message], r.out);
      EXPECT_EQ(1, r.exit_code);
    }
  }
}

TEST(CommandLine, BannerColumns) {
  for (const build* b : {&english(), &dutch()}) {
    ASSERT_EQ(80u, b->banner.size());
    scratch_dir dir;
    write_file(dir / "PROG.COM", std::string(10, '\x90'));
    run_result r = run_program(b->program, {"/t"}, in_dir(dir.path));
    EXPECT_EQ(0u, r.out.find(b->banner)) << r.out;
    EXPECT_EQ(0, r.exit_code);
  }
}

TEST(CommandLine, BatchModePrintsNoBanner) {
  scratch_dir dir;
  run_result r = run_program(EXID, {"/B"}, in_dir(dir.path));
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0, r.exit_code);
}

}  // namespace
