// Win32 and OS/2 new headers end to end, on real Windows programs built by mingw-w64 and on
// crafted heads; --all-names over a tree of programs and non-programs of other names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "classify/head_builder.h"
#include "e2e_support.h"

namespace {

using namespace std::string_view_literals;

const std::string& BANNER = ENGLISH_BANNER;
const std::string PE_PROGRAMS = EXID_PE_PROGRAMS;
const std::string WINDOWS_TEXT = "is a WINDOWS or OS/2 file";
const std::string NO_FILES = "\nNo files found!!\n";

// The name, extension, size and size-difference columns of a report line.
std::string columns(const std::string& name, std::uint64_t size, std::uint64_t announced) {
  const std::size_t dot = name.rfind('.');
  char text[300];
  std::snprintf(text, sizeof text, "%-8s %-3s  %6llu", name.substr(0, dot).c_str(),
                dot == std::string::npos ? "" : name.substr(dot + 1).c_str(),
                static_cast<unsigned long long>(size));
  std::string line = text;
  if (size == announced) return line + "    -   ";
  std::snprintf(text, sizeof text, " %6llu ",
                static_cast<unsigned long long>(size > announced ? size - announced : announced - size));
  return line + text;
}

// The size an MZ header's page fields announce.
std::uint32_t announced_size(const std::string& file) {
  auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at]) |
                                      static_cast<unsigned char>(file[at + 1]) << 8);
  };
  const std::uint32_t last_page = word(2), pages = word(4);
  return last_page == 0 ? pages * 512 : (pages - 1) * 512 + last_page;
}

std::string totals(unsigned files, unsigned overlays, unsigned normal, unsigned misnamed,
                   unsigned windows, unsigned exepack) {
  char text[400];
  std::snprintf(text, sizeof text,
                "\nTotal: %u files and %u sub-dir's  (OVR %u)\n"
                "Normal %u  Misnamed %u  Password 0  Windows %u  Exepack %u  Pack 0\n"
                "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n",
                files, 0u, overlays, normal, misnamed, windows, exepack);
  return text;
}

// A run in a tree and what it must give.
struct run_case {
  std::vector<std::string> args;
  std::string out;
  int exit_code;
  std::string err = "";
};

// Runs each case in `dir`: exact standard output, exit code and standard error, and records
// valid by the schema.
void run_cases(const scratch_dir& dir, const std::vector<run_case>& cases) {
  for (const run_case& c : cases) {
    SCOPED_TRACE("exid " + testing::PrintToString(c.args));
    const run_result r = run_program(EXID, c.args, in_dir(dir.path));
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.err, r.err);
    if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
      EXPECT_EQ("", schema_faults(r.out));
    }
  }
}

// A real Windows program of the build and what its record says of its PE header.
struct windows_program {
  std::string built;  // in PE_PROGRAMS
  std::string name;   // as it is put in the tree
  const char* machine;
  int bits;
  const char* subsystem;
};

// In the order of the listing, which is by name.
const windows_program WINDOWS_PROGRAMS[] = {
    {"console32.exe", "CON32.EXE", "i386", 32, "console"},
    {"console64.exe", "CON64.EXE", "amd64", 64, "console"},
    {"gui32.exe", "GUI32.EXE", "i386", 32, "gui"},
    {"gui64.exe", "GUI64.EXE", "amd64", 64, "gui"},
    {"library32.dll", "LIB32.DLL", "i386", 32, "console"},
    {"library64.dll", "LIB64.DLL", "amd64", 64, "console"},
};

bool is_dll(const windows_program& program) { return program.name.ends_with(".DLL"); }

TEST(NewFormats, RealWindowsProgramsAreWindowsWithTheirPeFacts) {
  scratch_dir dir;
  std::string text_lines, all_text_lines, records, all_records;
  unsigned exe_count = 0, all_count = 0;
  for (const windows_program& program : WINDOWS_PROGRAMS) {
    const std::string bytes = read_file(PE_PROGRAMS + "/" + program.built);
    ASSERT_GT(bytes.size(), 0x40u) << program.built;
    write_file(dir / program.name, bytes);
    const std::uint32_t announced = announced_size(bytes);
    const std::string line = columns(program.name, bytes.size(), announced) + WINDOWS_TEXT + "\n";
    const std::string record =
        "{\"path\":\"" + program.name + "\",\"kind\":\"exe\",\"category\":\"new_exe\",\"code\":20," +
        "\"size\":" + std::to_string(bytes.size()) + ",\"header_size\":" + std::to_string(announced) +
        ",\"size_difference\":" +
        std::to_string(static_cast<std::int64_t>(bytes.size()) - announced) +
        ",\"new_header\":\"PE\",\"pe_machine\":\"" + program.machine +
        "\",\"pe_bits\":" + std::to_string(program.bits) + ",\"pe_subsystem\":\"" +
        program.subsystem + "\",\"sfx_checked\":false,\"description\":\"" + WINDOWS_TEXT + "\"}\n";
    all_text_lines += line;
    all_records += record;
    ++all_count;
    if (is_dll(program)) continue;
    text_lines += line;
    records += record;
    ++exe_count;
  }
  // Each of them has overlay data past what its MZ stub announces.
  auto listing = [&](const std::string& lines, unsigned count) {
    return BANNER + "\nDirectory: <current>\n" + lines + totals(count, count, 0, 0, count, 0);
  };
  run_cases(dir, {
      {{}, listing(text_lines, exe_count), 0},
      {{"/W"}, listing(text_lines, exe_count), 0},
      {{"/N"}, BANNER + NO_FILES, 1},
      {{"--all-names"}, listing(all_text_lines, all_count), 0},
      {{"--json"}, records, 0},
      {{"--json", "--all-names"}, all_records, 0},
      {{"/B", "/W"}, "", 20},
  });
}


// A tree of programs and non-programs of many names.
void make_collection(const scratch_dir& dir) {
  write_file(dir / "GAME.EXE", exe(1200).str());
  write_file(dir / "HELLO.COM", com(300).str());
  write_file(dir / "README.BIN", "Not a program.\r\n");
  write_file(dir / "EMPTY.SYS", "");
  write_file(dir / "M.DAT", "M");
  make_dirs(dir / "SUB");
  // 16-bit Windows run-time library: an NE header at 0x80.
  write_file(dir / "SUB/VBRUN300.DLL", exe(2000).new_header_at(0x80).put(0x80, "NE").str());
  // An overlay with 1000 bytes past what its header announces.
  write_file(dir / "SUB/GAME.OVL", exe(3000).announce(2000).str());
  // A virtual device driver: LE, then EXEPACK's code at the entry point (header paragraphs 2).
  write_file(dir / "SUB/VDD.386",
             exe(1500).new_header_at(0x80).put(0x80, "LE").put(0x20, "\x8C\xC0").str());
  // A 64-bit Windows library whose PE header lies past the head and whose optional header is
  // cut short by the end of the file: no subsystem.
  write_file(dir / "SUB/CUT.DLL", exe(0x1020)
                                      .new_header_at(0x1000)
                                      .put(0x1000, "PE\0\0"sv)
                                      .put_u16le(0x1004, 0x8664)
                                      .put_u16le(0x1018, 0x20B)
                                      .str());
  // A program whose header starts "ZM", as DOS loaders also take it.
  write_file(dir / "SUB/ODD.DRV", head_builder().put(0, "ZM").cut(600).str());
}

TEST(AllNames, ExaminesEveryProgramWhateverItsName) {
  scratch_dir dir;
  make_collection(dir);
  const std::string game = "GAME     EXE    1200    -   is a normal (or self-extracting) EXECute file\n";
  const std::string hello = "HELLO    COM     300    -   is a normal (or self-extracting) COMmand file\n";
  const std::string sub =
      "\nDirectory: SUB\\\n"
      "CUT      DLL    4128    -   is a WINDOWS or OS/2 file\n"
      "GAME     OVL    3000   1000 is a normal (or self-extracting) EXECute file\n"
      "ODD      DRV     600    600 is not an EXEcute file\n"
      "VBRUN300 DLL    2000    -   is a WINDOWS or OS/2 file\n"
      "VDD      386    1500    -   is a EXEPACK file\n";
  run_cases(dir, {
      {{"/D"},
       BANNER + "\nDirectory: <current>\n" + game + hello +
           "\nTotal: 2 files and 1 sub-dir's  (OVR 0)\n"
           "Normal 2  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0\n"
           "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n",
       0},
      {{"/D", "--all-names"},
       BANNER + "\nDirectory: <current>\n" + game + hello + sub +
           "\nTotal: 7 files and 1 sub-dir's  (OVR 2)\n"
           "Normal 3  Misnamed 1  Password 0  Windows 2  Exepack 1  Pack 0\n"
           "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n",
       0},
      {{"*.DLL", "/D"}, BANNER + "\nError, extension must be .COM or .EXE\n", 1,
       "exid: *.DLL: extension must be .COM or .EXE\n"},
      {{"*.DLL", "/D", "--all-names"},
       BANNER + "\nDirectory: SUB\\\nCUT      DLL    4128    -   is a WINDOWS or OS/2 file\n" +
           "VBRUN300 DLL    2000    -   is a WINDOWS or OS/2 file\n" +
           "\nTotal: 2 files and 1 sub-dir's  (OVR 0)\n"
           "Normal 0  Misnamed 0  Password 0  Windows 2  Exepack 0  Pack 0\n"
           "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n",
       0},
      {{"README.BIN", "--all-names"}, BANNER + NO_FILES, 1},
      {{"/D", "/W", "/B", "--all-names"}, "", 20},
      {{"/D", "--all-names", "--json", "*.D*"},
       "{\"path\":\"SUB/CUT.DLL\",\"kind\":\"exe\",\"category\":\"new_exe\",\"code\":20,"
       "\"size\":4128,\"header_size\":4128,\"size_difference\":0,\"new_header\":\"PE\","
       "\"pe_machine\":\"amd64\",\"pe_bits\":64,\"sfx_checked\":false,"
       "\"description\":\"is a WINDOWS or OS/2 file\"}\n"
       "{\"path\":\"SUB/ODD.DRV\",\"kind\":\"exe\",\"category\":\"misnamed\",\"code\":1,"
       "\"size\":600,\"header_size\":0,\"size_difference\":600,\"sfx_checked\":false,"
       "\"description\":\"is not an EXEcute file\"}\n"
       "{\"path\":\"SUB/VBRUN300.DLL\",\"kind\":\"exe\",\"category\":\"new_exe\",\"code\":20,"
       "\"size\":2000,\"header_size\":2000,\"size_difference\":0,\"new_header\":\"NE\","
       "\"sfx_checked\":false,\"description\":\"is a WINDOWS or OS/2 file\"}\n",
       0},
      {{"SUB/VDD.386", "--all-names", "--json"},
       "{\"path\":\"SUB/VDD.386\",\"kind\":\"exe\",\"category\":\"exepack\",\"code\":12,"
       "\"size\":1500,\"header_size\":1500,\"size_difference\":0,\"new_header\":\"LE\","
       "\"sfx_checked\":false,\"description\":\"is a EXEPACK file\"}\n",
       0},
  });
}

}  // namespace
