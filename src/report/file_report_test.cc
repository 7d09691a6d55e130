// The announced size, counting past 16 bits, and the totals' figures.
#include "report/file_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/dos_services.h"
#include "report/totals.h"
#include "scratch_files.h"

namespace {

TEST(ExpectedSize, FromThePageFields) {
  const struct {
    std::vector<std::uint8_t> head;
    std::uint32_t size;
  } cases[] = {
      {{'M', 'Z', 0, 0, 3, 0}, 1536},
      {{'M', 'Z', 100, 0, 3, 0}, 1124},
      {{'M', 'Z', 0, 0, 0, 0}, 0},
      {{'M', 'Z', 1, 0, 0, 0}, 0xFFFFFE01u},      // page count 0 wraps around
      {{'M', 'Z', 0xFF, 0x01, 0, 0}, 0xFFFFFFFFu},
      {{'M', 'Z', 0x00, 0x04, 2, 0}, 1536},       // a last-page count above 512 is added as is
      {{'M', 'Z', 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFEu * 512u + 0xFFFFu},
      {{'M', 'Z', 0x10, 0x00, 0x01}, 0x10u},  // the page count's high byte was not read: zero
      {{'M', 'Z', 0x10}, 0x10u - 512u},  // page count not read: zero, and the sum wraps
      {{'M', 'Z'}, 0},
      {{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    EXPECT_EQ(c.size, expected_size(parse_mz_header(bytes(c.head.data(), c.head.size()))));
  }
}

// Everything the program writes to standard output while `action` runs.
template <typename F>
std::string captured_output(F action) {
  flush_output();
  scratch_dir dir;
  const std::string file = dir / "output";
  std::FILE* sink = std::fopen(file.c_str(), "w+");
  int saved = dup(1);
  dup2(fileno(sink), 1);
  action();
  flush_output();
  dup2(saved, 1);
  close(saved);
  std::fclose(sink);
  return read_file(file);
}

// The verdict of a plain COM file of `size` bytes.
verdict plain_com(std::uint64_t size) {
  verdict found;
  found.result = verdict::CLASSIFIED;
  found.found.id = CAT_NORMAL;
  found.size = size;
  return found;
}

TEST(Counting, GoesPastSixteenBitsWithoutTouchingTheSelection) {
  options run;
  run.count_all = true;
  report_state state;
  state.counts[CAT_NORMAL] = 65535;
  const examined_file file{.kind = KIND_COM, .name = "PLAIN.COM"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(NOT_SHOWN, report_file(state, run, "X\\", file, plain_com(20)).shown);
  }
  EXPECT_EQ(65538u, state.counts[CAT_NORMAL]);

  run.selected[CAT_NORMAL] = true;
  state.header_pending = false;
  std::string line = captured_output([&] { report_file(state, run, "X\\", file, plain_com(20)); });
  EXPECT_EQ("PLAIN    COM      20    -   is a normal (or self-extracting) COMmand file\n", line);
  EXPECT_EQ(65539u, state.counts[CAT_NORMAL]);
}

// What cannot be read is warned of and counts nowhere; a file that is no program under
// --all-names is passed over without a word.
TEST(Counting, FailuresAndNonProgramsCountNowhere) {
  options run;
  run.selected.fill(true);
  report_state state;
  verdict failed;
  failed.result = verdict::FAILED;
  verdict not_program;
  not_program.result = verdict::NOT_PROGRAM;
  const examined_file file{.kind = KIND_EXE, .name = "GAME.EXE"};
  const std::string out = captured_output([&] {
    EXPECT_EQ(NOT_SHOWN, report_file(state, run, "", file, failed).shown);
    EXPECT_EQ(NOT_SHOWN, report_file(state, run, "", file, not_program).shown);
  });
  EXPECT_EQ("", out);
  for (std::uint32_t count : state.counts) EXPECT_EQ(0u, count);
}

TEST(Totals, FiguresBeyondSixteenBitsAndTheMerging) {
  options run;
  run.check_sfx = true;
  report_state state;
  state.subdir_count = 70000;
  state.overlay_count = 65536;
  state.counts[CAT_NORMAL] = 100000;
  state.counts[CAT_PKLITE] = 40000;
  state.counts[CAT_PKLITE_COMMERCIAL] = 30000;
  state.counts[CAT_PKLITE_HACKED] = 1;
  state.counts[CAT_DIET_HACKED] = 2;
  state.counts[CAT_ZIP_SFX] = 33000;
  state.counts[CAT_LHA_SFX] = 1;
  std::string totals = captured_output([&] { EXPECT_TRUE(print_totals(state, run)); });
  EXPECT_EQ(
      "\nTotal: 203004 files and 70000 sub-dir's  (OVR 65536)\n"
      "Normal 100000  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0  Other 33001\n"
      "Diet 2  Ice 0  LZexe 0  Pklite 70001  sCrnch 0  Shrink 0  Tinyprog 0\n",
      totals);
  EXPECT_FALSE(print_totals(report_state{}, run));
}

}  // namespace
