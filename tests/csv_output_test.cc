// --csv end to end: rows read by Python's csv module against the JSON records of the same
// arguments, awkward names, and messages on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classify/head_builder.h"
#include "e2e_support.h"
#include "sfx_fixtures.h"

namespace {

// A run with --csv and one with --json in its place, of the same arguments, end alike.
void expect_rows_match_records(const std::string& program, std::vector<std::string> args,
                               const run_options& options) {
  args.insert(args.begin(), "--csv");
  run_result csv = run_program(program, args, options);
  args[0] = "--json";
  run_result json = run_program(program, args, options);
  EXPECT_EQ(json.exit_code, csv.exit_code);
  EXPECT_EQ(json.err, csv.err);
  EXPECT_NE("", json.out);
  EXPECT_EQ("", csv_faults(csv.out, json.out));
}

TEST(CsvOutput, ExampleTreeRowsAreTheJsonRecords) {
  const struct {
    const std::string& program;
    std::vector<std::string> args;
    const char* locale;
  } cases[] = {
      {EXID, {"/D"}, "C"},
      {EXID, {"/A", "/D", "/T"}, "C"},
      {EXID, {"PACKERS\\", "/CP"}, "C"},
      {EXID_NL, {"/A", "/D"}, "C"},
      {EXID_NL, {"/A", "/D"}, "C.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args) + " in " + c.locale);
    run_options options = in_dir(EXID_EXAMPLE_TREE);
    options.env["LC_ALL"] = c.locale;
    expect_rows_match_records(c.program, c.args, options);
  }
}

TEST(CsvOutput, NamesThatMustBeQuotedOrRepaired) {
  scratch_dir dir;
  const std::string plain = head_builder().put(0, "MZ").put_u16le(2, 100).put_u16le(4, 1).cut(100).str();
  for (const char* name : {"A,B.EXE", "Q\"UOTE.EXE", "LINE\nEND.COM", "CR\rLF.EXE", "CAF\x82.EXE",
                           "caf\xC3\xA9.exe", "=SUM(A1).EXE", "SUB,DIR/IN.EXE"}) {
    write_file(dir / name, plain);
  }
  expect_rows_match_records(EXID, {"/D"}, in_dir(dir.path));
  const std::string first_row_start = "\"A,B.EXE\",,,,exe,normal,";
  run_result csv = run_program(EXID, {"--csv", "A*.EXE"}, in_dir(dir.path));
  const std::size_t header_end = csv.out.find("\r\n") + 2;
  EXPECT_EQ(first_row_start, csv.out.substr(header_end, first_row_start.size()));
}

TEST(CsvOutput, MessagesGoToStandardError) {
  scratch_dir dir, tools;
  write_file(dir / "A.EXE", "MZ");
  // An archiver that would show up on standard error: /V runs none for rows without listings.
  write_file(tools / "PKUNZIP.EXE", "#!/bin/sh\necho listed >&2\n", 0755);
  write_file(dir / "Z.EXE", dos_stub({{0x40, "PKWARE"}}));
  run_options options = in_dir(dir.path);
  options.env["PATH"] = tools.path;
  const struct {
    std::vector<std::string> args;
    std::string err;
    int exit_code;
  } cases[] = {
      {{"/X", "--csv"}, "Error, unknown option, type exid /h to get more help\n", 1},
      {{"--csv", "NONE.EXE"}, "exid: NONE.EXE: No such file or directory\n\nNo files found!!\n", 1},
      {{"--csv", "X.TXT"},
       "exid: X.TXT: extension must be .COM or .EXE\n\nError, extension must be .COM or .EXE\n", 1},
      {{"--csv", "/B", "A.EXE"}, "", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = run_program(EXID, c.args, options);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.exit_code, r.exit_code);
  }
  run_result listed = run_program(EXID, {"--json", "/V"}, options);
  EXPECT_EQ("listed\n", listed.err) << "fixture";
  run_result viewed = run_program(EXID, {"--csv", "/V"}, options);
  EXPECT_EQ(0, viewed.exit_code);
  EXPECT_EQ("", viewed.err);
  EXPECT_EQ(3, std::count(viewed.out.begin(), viewed.out.end(), '\n')) << viewed.out;
}

}  // namespace
