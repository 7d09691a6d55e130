// The listing end to end: report lines, headings, filters, totals and batch exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "classify/head_builder.h"
#include "e2e_support.h"

namespace {

const std::string& BANNER = ENGLISH_BANNER;
const std::string NORMAL_EXE = "is a normal (or self-extracting) EXECute file\n";
const std::string NORMAL_COM = "is a normal (or self-extracting) COMmand file\n";

using tree = std::vector<std::pair<std::string, std::string>>;  // relative path, bytes

void make_tree(const scratch_dir& dir, const tree& files) {
  for (const auto& [path, bytes] : files) {
    if (path.back() == '/') {
      make_dirs(dir / path);
    } else {
      write_file(dir / path, bytes);
    }
  }
}

// An EXE of `size` bytes whose header announces `announced`.
std::string exe_file(std::size_t size, std::uint32_t announced) {
  return exe(size).announce(announced).str();
}

std::string pklite_exe(std::size_t size, char version) {
  head_builder file = exe(size);
  file.put(0x1C, std::string_view(&version, 1)).put(0x1D, "\x10PKLITE");
  return file.str();
}

std::string plain_com(std::size_t size) { return com(size).str(); }

// The four lines of the totals (without "Other").
std::string totals(const std::string& files_line, const std::string& groups,
                   const std::string& packers) {
  return "\n" + files_line + "\n" + groups + "\n" + packers + "\n";
}

struct listing_case {
  const char* what;
  tree files;
  std::vector<std::string> args;
  std::string out;
  int exit_code;
  std::string err = "";
};

void run_cases(const std::vector<listing_case>& cases) {
  for (const listing_case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": exid " + testing::PrintToString(c.args));
    scratch_dir dir;
    make_tree(dir, c.files);
    run_result r = run_program(EXID, c.args, in_dir(dir.path));
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.err, r.err);
  }
}

TEST(Listing, ReportLineColumns) {
  run_cases({
      {"the documented example",
       {{"TOOL.EXE", pklite_exe(42166, 15)}},
       {},
       BANNER + "\nDirectory: <current>\n" +
           "TOOL     EXE   42166    -   is a PKlite file, version 1.15\n" +
           totals("Total: 1 files and 0 sub-dir's  (OVR 0)",
                  "Normal 0  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0",
                  "Diet 0  Ice 0  LZexe 0  Pklite 1  sCrnch 0  Shrink 0  Tinyprog 0"),
       0},
      {"sizes, differences and names",
       {{"BIG.EXE", exe_file(1234567, 1234567)},
        {"HUGEOVL.EXE", exe_file(2000000, 1000)},
        {"OVL.EXE", exe_file(4000, 2500)},
        {"PROGEXE", exe_file(600, 600)},
        {"SEVERAL.DOTS.XEXE", exe_file(600, 600)},
        {"SHORT.EXE", exe_file(4000, 5000)},
        {"V3.EXE", pklite_exe(3000, 3)},
        {"V100.EXE", pklite_exe(3000, 100)},
        {"WRAP.EXE", exe(600).put_u16le(2, 100).put_u16le(4, 0).str()}},
       {},
       BANNER + "\nDirectory: <current>\n" +
           "BIG      EXE  1234567    -   " + NORMAL_EXE +
           "HUGEOVL  EXE  2000000 1999000 " + NORMAL_EXE +
           "OVL      EXE    4000   1500 " + NORMAL_EXE +
           "PROGEXE          600    -   " + NORMAL_EXE +
           "SEVERAL.DOTS XEX     600    -   " + NORMAL_EXE +
           "SHORT    EXE    4000   1000 " + NORMAL_EXE +
           "V100     EXE    3000    -   is a PKlite file, version 1.100\n" +
           "V3       EXE    3000    -   is a PKlite file, version 1.03\n" +
           "WRAP     EXE     600 4294966284 " + NORMAL_EXE +
           totals("Total: 9 files and 0 sub-dir's  (OVR 4)",
                  "Normal 7  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0",
                  "Diet 0  Ice 0  LZexe 0  Pklite 2  sCrnch 0  Shrink 0  Tinyprog 0"),
       0},
      {"misnamed files and heads too short for the header fields",
       {{"PA.COM", com(200).put(44, "\x33").str()},
        {"PK.COM", head_builder().put(0, "PKLITE").cut(40).str()},
        {"REAL.COM", exe(3000).str()},
        {"TEXT.EXE", "Hello world!"},
        {"TIN.EXE", exe_file(4000, 4000)},
        {"TINY.EXE", "MZ"}},
       {},
       BANNER + "\nDirectory: <current>\n" +
           "PA       COM     200    -   " + NORMAL_COM +
           "PK       COM      40    -   is a PKlite file, version 1.00\n" +
           "REAL     COM    3000    -   is not a COMmand file\n" +
           "TEXT     EXE      12 4278368 is not an EXEcute file\n" +
           "TIN      EXE    4000    -   " + NORMAL_EXE +
           "TINY     EXE       2      2 " + NORMAL_EXE +
           totals("Total: 6 files and 0 sub-dir's  (OVR 2)",
                  "Normal 3  Misnamed 2  Password 0  Windows 0  Exepack 0  Pack 0",
                  "Diet 0  Ice 0  LZexe 0  Pklite 1  sCrnch 0  Shrink 0  Tinyprog 0"),
       0},
  });
}

const std::string NO_PACKERS = "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0";

// Normal exact, normal with overlay, PKLITE exact, a COM file.
const tree FILTER_TREE = {{"C.COM", plain_com(100)},
                          {"N.EXE", exe_file(1000, 1000)},
                          {"O.EXE", exe_file(1000, 800)},
                          {"P.EXE", pklite_exe(2000, 14)}};

TEST(Listing, OverlayFiltersAndCountingAll) {
  const std::string c_line = "C        COM     100    -   " + NORMAL_COM;
  const std::string n_line = "N        EXE    1000    -   " + NORMAL_EXE;
  const std::string o_line = "O        EXE    1000    200 " + NORMAL_EXE;
  const std::string p_line = "P        EXE    2000    -   is a PKlite file, version 1.14\n";
  const std::string pklite_1 = "Diet 0  Ice 0  LZexe 0  Pklite 1  sCrnch 0  Shrink 0  Tinyprog 0";
  const std::string heading = "\nDirectory: <current>\n";
  run_cases({
      {"/RO: only EXE files whose size differs; no COM file", FILTER_TREE, {"/RO"},
       BANNER + heading + o_line +
           totals("Total: 1 files and 0 sub-dir's  (OVR 1)",
                  "Normal 1  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"/RN: exact EXE files and every COM file", FILTER_TREE, {"/rn"},
       BANNER + heading + c_line + n_line + p_line +
           totals("Total: 3 files and 0 sub-dir's  (OVR 0)",
                  "Normal 2  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", pklite_1),
       0},
      {"/RO /T: rejected files of shown categories are not counted", FILTER_TREE, {"/RO", "/T"},
       BANNER + heading + o_line +
           totals("Total: 1 files and 0 sub-dir's  (OVR 1)",
                  "Normal 1  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"/CP /RO /T: unselected EXE files count whatever their size", FILTER_TREE,
       {"/CP", "/RO", "/T"},
       BANNER +
           totals("Total: 2 files and 0 sub-dir's  (OVR 0)",
                  "Normal 2  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"/CP /T: the rest is counted, not shown", FILTER_TREE, {"/T", "/CP"},
       BANNER + heading + p_line +
           totals("Total: 4 files and 0 sub-dir's  (OVR 0)",
                  "Normal 3  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", pklite_1),
       0},
      {"/CP: nothing else is counted", FILTER_TREE, {"/CP"},
       BANNER + heading + p_line +
           totals("Total: 1 files and 0 sub-dir's  (OVR 0)",
                  "Normal 0  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", pklite_1),
       0},
      {"/W: nothing shown, nothing counted", FILTER_TREE, {"/W"},
       BANNER + "\nNo files found!!\n", 1},
      {"/W /T: the totals count what was examined", FILTER_TREE, {"/W", "/T"},
       BANNER +
           totals("Total: 4 files and 0 sub-dir's  (OVR 0)",
                  "Normal 3  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", pklite_1),
       0},
      {"an empty directory", {}, {}, BANNER + "\nNo files found!!\n", 1},
      {"/A adds Other, the self-extracting archives",
       {{"A.EXE", exe(3000).put(0x100, "aRJsfX").str()},
        {"D.EXE", exe(3000).put(0x20, "\xFC\x06\x1E\x0E\x8C\xC8\x01").str()},
        {"L.COM", com(300).put(0x80, "LHarc").str()},
        {"Z.EXE", exe(3000).put(0x300, "PKWARE").str()}},
       {"/A"},
       BANNER + heading + "A        EXE    3000    -   is a ARJ-execute file\n" +
           "D        EXE    3000    -   is a DIET file, changed header (hacked)\n" +
           "L        COM     300    -   is a LHARC-com file\n" +
           "Z        EXE    3000    -   is a ZIP-execute file\n" +
           "\nTotal: 4 files and 0 sub-dir's  (OVR 0)\n"
           "Normal 0  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0  Other 3\n"
           "Diet 1  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n",
       0},
      {"/A with no self-extracting archive prints Other 0", {{"N.EXE", exe_file(1000, 1000)}},
       {"/a"},
       BANNER + heading + "N        EXE    1000    -   is a normal EXEcute file\n" +
           "\nTotal: 1 files and 0 sub-dir's  (OVR 0)\n"
           "Normal 1  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0  Other 0\n" +
           NO_PACKERS + "\n",
       0},
  });
}

TEST(Listing, BatchModeEndsAtTheFirstShownFile) {
  run_cases({
      {"PKLITE first in sorted order", {{"B.EXE", exe_file(900, 900)}, {"A.EXE", pklite_exe(900, 1)}},
       {"/B"}, "", 2},
      {"a plain EXE of its header's size", {{"A.EXE", exe_file(900, 900)}}, {"/B"}, "", 11},
      {"a plain EXE with an overlay", {{"A.EXE", exe_file(900, 700)}}, {"/B"}, "", 50},
      {"a plain EXE shorter than announced", {{"A.EXE", exe_file(900, 1000)}}, {"/b"}, "", 50},
      {"a PKLITE EXE with an overlay keeps its own code", {{"A.EXE", exe(900).put(0x1D, "\x10PKLITE").announce(10).str()}},
       {"/B"}, "", 2},
      {"misnamed", {{"A.EXE", "text"}}, {"/B"}, "", 1},
      {"a COM file", {{"A.COM", plain_com(10)}}, {"/B"}, "", 11},
      {"nothing selected matches", {{"A.EXE", exe_file(900, 900)}}, {"/B", "/W"}, "", 0},
      {"an empty directory", {}, {"/B"}, "", 0},
      {"unselected files are skipped", {{"A.EXE", exe_file(900, 900)}, {"B.EXE", exe(900).put(0x20, "\x8C\xC0").str()}},
       {"/B", "/CE"}, "", 12},
      {"/RO skips COM files but not EXE files", {{"A.COM", com(100).put(0, "PKLITE").str()}, {"B.EXE", exe_file(900, 900)}},
       {"/B", "/RO"}, "", 11},
      {"without /RO the COM file comes first", {{"A.COM", com(100).put(0, "PKLITE").str()}, {"B.EXE", exe_file(900, 900)}},
       {"/B"}, "", 2},
      {"self-extractor tests are on", {{"A.EXE", exe(3000).put(0x300, "PKWARE").str()}}, {"/B"}, "", 4},
      {"with /D the walk goes on", {{"SUB/A.COM", com(10).put(0x10, "Decryptor").str()}}, {"/D", "/B"}, "", 14},
  });
}

}  // namespace

namespace {

// One line per file: its name in the columns and a plain COM text.
std::string com_line(const std::string& columns) { return columns + "    10    -   " + NORMAL_COM; }

TEST(Listing, HeadingsAndTheWalkOrder) {
  const tree deep_tree = {
      {".hid.com", plain_com(10)},
      {"Z.COM", plain_com(10)},
      {"A/A1.COM", plain_com(10)},
      {"A/NOTE.TXT", "text"},
      {"A/B/B1.COM", plain_com(10)},
      {"A/B/C/C1.COM", plain_com(10)},
      {"A/E/", ""},
      {"B/X.COM", plain_com(10)},
      {"a2/Y.COM", plain_com(10)},
      {".git/G.COM", plain_com(10)},
      {"EMPTY/", ""},
      {"TEXTS/README.DOC", "no program here"},
  };
  const std::string three_levels =
      "\nDirectory: <current>\n" + com_line(".hid     com  ") + com_line("Z        COM  ") +
      "\nDirectory: A\\\n" + com_line("A1       COM  ") +
      "\nDirectory: A\\B\\\n" + com_line("B1       COM  ") +
      "\nDirectory: A\\B\\C\\\n" + com_line("C1       COM  ") +
      "\nDirectory: B\\\n" + com_line("X        COM  ") +
      "\nDirectory: a2\\\n" + com_line("Y        COM  ");
  run_cases({
      {"/D: depth first, sorted, dot directories left out", deep_tree, {"/D"},
       BANNER + three_levels +
           totals("Total: 7 files and 8 sub-dir's  (OVR 0)",
                  "Normal 7  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"without /D only the target directory", deep_tree, {},
       BANNER + "\nDirectory: <current>\n" + com_line(".hid     com  ") +
           com_line("Z        COM  ") +
           totals("Total: 2 files and 0 sub-dir's  (OVR 0)",
                  "Normal 2  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"a typed directory gets its backslash", deep_tree, {"A", "/D"},
       BANNER + "\nDirectory: A\\\n" + com_line("A1       COM  ") +
           "\nDirectory: A\\B\\\n" + com_line("B1       COM  ") +
           "\nDirectory: A\\B\\C\\\n" + com_line("C1       COM  ") +
           totals("Total: 3 files and 3 sub-dir's  (OVR 0)",
                  "Normal 3  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"a typed separator stays as typed", deep_tree, {"A/B/"},
       BANNER + "\nDirectory: A/B/\n" + com_line("B1       COM  ") +
           totals("Total: 1 files and 0 sub-dir's  (OVR 0)",
                  "Normal 1  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"a pattern with /D applies in every directory", deep_tree, {"/D", "*1.COM"},
       BANNER + "\nDirectory: A\\\n" + com_line("A1       COM  ") +
           "\nDirectory: A\\B\\\n" + com_line("B1       COM  ") +
           "\nDirectory: A\\B\\C\\\n" + com_line("C1       COM  ") +
           totals("Total: 3 files and 8 sub-dir's  (OVR 0)",
                  "Normal 3  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"a single file name with /D", deep_tree, {"y.com", "/D"},
       BANNER + "\nDirectory: a2\\\n" + com_line("Y        COM  ") +
           totals("Total: 1 files and 8 sub-dir's  (OVR 0)",
                  "Normal 1  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
      {"a refused extension after the banner", deep_tree, {"*.BAT"},
       BANNER + "\nError, extension must be .COM or .EXE\n", 1,
       "exid: *.BAT: extension must be .COM or .EXE\n"},
      {"a refused extension in batch mode", deep_tree, {"/B", "*.txt"},
       "\nError, extension must be .COM or .EXE\n", 1, "exid: *.txt: extension must be .COM or .EXE\n"},
      {"no such directory", deep_tree, {"NOWHERE\\"}, BANNER + "\nNo files found!!\n", 1,
       "exid: NOWHERE\\: No such file or directory\n"},
      {"directories typed in another letter case", deep_tree, {"a\\b", "/D"},
       BANNER + "\nDirectory: a\\b\\\n" + com_line("B1       COM  ") +
           "\nDirectory: a\\b\\C\\\n" + com_line("C1       COM  ") +
           totals("Total: 2 files and 1 sub-dir's  (OVR 0)",
                  "Normal 2  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0", NO_PACKERS),
       0},
  });
}

TEST(Listing, LinksAndSpecialFilesArePassedOver) {
  scratch_dir dir;
  write_file(dir / "A/REAL.COM", plain_com(10));
  ASSERT_EQ(0, symlink("A", (dir / "LINKDIR").c_str()));
  ASSERT_EQ(0, symlink("A/REAL.COM", (dir / "LINK.COM").c_str()));
  ASSERT_EQ(0, symlink("missing", (dir / "DANGLE.COM").c_str()));
  ASSERT_EQ(0, mkfifo((dir / "FIFO.EXE").c_str(), 0644));
  run_options options = in_dir(dir.path);
  options.timeout_seconds = 10;
  run_result r = run_program(EXID, {"/D"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(BANNER + "\nDirectory: <current>\n" + com_line("LINK     COM  ") +
                "\nDirectory: A\\\n" + com_line("REAL     COM  ") +
                totals("Total: 2 files and 1 sub-dir's  (OVR 0)",
                       "Normal 2  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0",
                       NO_PACKERS),
            r.out);
  EXPECT_EQ(0, r.exit_code);

  // A link to a directory named as the target is scanned.
  r = run_program(EXID, {"LINKDIR"}, options);
  EXPECT_EQ(BANNER + "\nDirectory: LINKDIR\\\n" + com_line("REAL     COM  ") +
                totals("Total: 1 files and 0 sub-dir's  (OVR 0)",
                       "Normal 1  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0",
                       NO_PACKERS),
            r.out);
}

TEST(Listing, DutchBuildPrintsItsOwnTexts) {
  scratch_dir dir;
  make_tree(dir, {{"CP.EXE", exe(3000).put(0x1C, "\x05\x11PKLITE").str()},
                  {"N.COM", plain_com(10)},
                  {"N.EXE", exe_file(1000, 900)},
                  {"W.EXE", exe(3000).put_u16le(0x3C, 0x100).put(0x100, "NE").str()},
                  {"X.EXE", "not a program"},
                  {"SUB/Z.EXE", exe(3000).put(0x300, "PKWARE").str()}});
  run_result r = run_program(EXID_NL, {"/D"}, in_dir(dir.path));
  EXPECT_EQ(
      DUTCH_BANNER +
      "\nDirectory: <huidige>\n"
      "CP       EXE    3000    -   is een PKlite (commerci\x89le) file, versie 1.05\n"
      "N        COM      10    -   is een normale (of self-extracting) COMmand file\n"
      "N        EXE    1000    100 is een normale (of self-extracting) EXEcute file\n"
      "W        EXE    3000    -   is een WINDOWS of OS/2 file\n"
      "X        EXE      13 4251751 is geen EXEcute file\n"
      "\nDirectory: SUB\\\n"
      "Z        EXE    3000    -   is een normale (of self-extracting) EXEcute file\n"
      "\nTotaal: 6 files en 1 sub-dir's  (OVR 2)\n"
      "Normaal 3  Misnamed 1  Password 0  Windows 1  Exepack 0  Pack 0\n"
      "Diet 0  Ice 0  LZexe 0  Pklite 1  sCrnch 0  Shrink 0  Tinyprog 0\n",
      r.out);
  EXPECT_EQ(0, r.exit_code);

  r = run_program(EXID_NL, {"/A", "SUB"}, in_dir(dir.path));
  EXPECT_EQ(
      DUTCH_BANNER +
      "\nDirectory: SUB\\\n"
      "Z        EXE    3000    -   is een ZIP-execute file\n"
      "\nTotaal: 1 files en 0 sub-dir's  (OVR 0)\n"
      "Normaal 0  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0  Overigen 1\n"
      "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n",
      r.out);

  r = run_program(EXID_NL, {"LEEG\\"}, in_dir(dir.path));
  EXPECT_EQ(
      DUTCH_BANNER +
      "\nGeen files gevonden!!\n",
      r.out);
  EXPECT_EQ(1, r.exit_code);
}

}  // namespace
