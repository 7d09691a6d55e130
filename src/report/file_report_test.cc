// The announced size, counting past 16 bits, and the totals' figures.
#include "report/file_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/dos_services.h"
#include "report/totals.h"
#include "run/run_state.h"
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

TEST(Counting, GoesPastSixteenBitsWithoutTouchingTheSelection) {
  scratch_dir dir;
  write_file(dir / "PLAIN.COM", std::string(20, '\x90'));
  const std::string prefix = dir.path + "/";
  init_run_state();
  g_run.count_all = 1;
  g_run.category_table[CAT_NORMAL].count = 65535;
  dos_directory directory;
  ASSERT_TRUE(open_directory(prefix, directory));
  for (int i = 0; i < 3; ++i) report_file(directory, prefix, "PLAIN.COM", KIND_COM);
  EXPECT_EQ(65538u, g_run.category_table[CAT_NORMAL].count);
  EXPECT_FALSE(g_run.category_table[CAT_NORMAL].selected);

  g_run.category_table[CAT_NORMAL].selected = true;
  g_run.header_pending = 0;
  std::string line = captured_output([&] { report_file(directory, prefix, "PLAIN.COM", KIND_COM); });
  EXPECT_EQ("PLAIN    COM      20    -   is a normal (or self-extracting) COMmand file\n", line);
  EXPECT_EQ(65539u, g_run.category_table[CAT_NORMAL].count);
  EXPECT_TRUE(g_run.category_table[CAT_NORMAL].selected);
  close_directory(directory);
}

TEST(Totals, FiguresBeyondSixteenBitsAndTheMerging) {
  init_run_state();
  g_run.check_sfx = 1;
  g_run.subdir_count = 70000;
  g_run.overlay_count = 65536;
  g_run.category_table[CAT_NORMAL].count = 100000;
  g_run.category_table[CAT_PKLITE].count = 40000;
  g_run.category_table[CAT_PKLITE_COMMERCIAL].count = 30000;
  g_run.category_table[CAT_PKLITE_HACKED].count = 1;
  g_run.category_table[CAT_DIET_HACKED].count = 2;
  g_run.category_table[CAT_ZIP_SFX].count = 33000;
  g_run.category_table[CAT_LHA_SFX].count = 1;
  std::string totals = captured_output([] { print_totals(); });
  EXPECT_EQ(
      "\nTotal: 203004 files and 70000 sub-dir's  (OVR 65536)\n"
      "Normal 100000  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0  Other 33001\n"
      "Diet 2  Ice 0  LZexe 0  Pklite 70001  sCrnch 0  Shrink 0  Tinyprog 0\n",
      totals);
  EXPECT_EQ(nullptr, g_run.head_buffer.get());
}

}  // namespace
