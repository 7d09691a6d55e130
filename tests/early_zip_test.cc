// --archives on ZIP archives of the DOS years: shrunk, reduced and imploded members read by
// EXID's own decoders, checked against Debian's unzip and against the same files loose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "classify/head_builder.h"
#include "dos/zip_test_encoders.h"
#include "e2e_support.h"
#include "sfx_fixtures.h"

namespace {

byte_string as_bytes(const std::string& s) { return byte_string(s.begin(), s.end()); }
std::string as_string(const byte_string& b) { return std::string(b.begin(), b.end()); }

// The method variants, each with the general purpose bits that choose it.
struct variant {
  const char* what;
  int method;
  unsigned flags;
  bool unzip_reads;  // Debian's unzip is built without reduce
};
const variant VARIANTS[] = {
    {"shrunk", 1, 0, true},
    {"reduced, factor 1", 2, 0, false},
    {"reduced, factor 4", 5, 0, false},
    {"imploded, 4 KiB, two trees", 6, 0, true},
    {"imploded, 8 KiB, two trees", 6, 2, true},
    {"imploded, 4 KiB, three trees", 6, 4, true},
    {"imploded, 8 KiB, three trees", 6, 6, true},
};

// Every file of the example tree, in name order (their names differ).
std::vector<zip_test_member> example_files() {
  std::vector<zip_test_member> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(EXID_EXAMPLE_TREE)) {
    if (entry.is_regular_file())
      files.push_back({entry.path().filename().string(), as_bytes(read_file(entry.path().string()))});
  }
  std::sort(files.begin(), files.end(),
            [](const zip_test_member& a, const zip_test_member& b) { return a.name < b.name; });
  return files;
}

std::string heading(const std::string& prefix) { return "\nDirectory: " + prefix + "\n"; }

TEST(EarlyZip, UnzipExtractsTheBytesTheEncodersPacked) {
  const std::vector<zip_test_member> files = example_files();
  ASSERT_GT(files.size(), 30u);
  for (const variant& v : VARIANTS) {
    if (!v.unzip_reads) continue;
    SCOPED_TRACE(v.what);
    std::vector<zip_test_member> members = files;
    for (zip_test_member& m : members) {
      m.method = v.method;
      m.flags = v.flags;
    }
    // A member large enough to fill the shrink table and to reach across the windows.
    members.push_back({"BIG.BIN", sample_bytes(150000, 11), v.method, v.flags, true});
    scratch_dir dir;
    write_file(dir / "SET.ZIP", as_string(zip_test_archive(members)));
    for (const zip_test_member& m : members) {
      run_result r = run_program(find_host_program("unzip"), {"-p", "SET.ZIP", m.name}, in_dir(dir.path));
      ASSERT_EQ(0, r.exit_code) << m.name << ": " << r.err;
      ASSERT_TRUE(r.out == as_string(m.data)) << m.name;
    }
  }
}

TEST(EarlyZip, EveryMethodGivesTheLinesOfTheLooseFiles) {
  const std::vector<zip_test_member> files = example_files();
  scratch_dir loose;
  for (const zip_test_member& f : files) write_file(loose / f.name, as_string(f.data));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/A"}}) {
    const std::string expected = listing_under(loose_listing(loose.path, args), "OLD.ZIP\\");
    for (const variant& v : VARIANTS) {
      SCOPED_TRACE(std::string(v.what) + testing::PrintToString(args));
      // Each member in this variant, but for every third one deflated and every fifth stored.
      std::vector<zip_test_member> members = files;
      for (std::size_t i = 0; i < members.size(); ++i) {
        members[i].method = i % 3 == 2 ? 8 : i % 5 == 4 ? 0 : v.method;
        if (members[i].method == v.method) members[i].flags = v.flags;
      }
      expect_archive_listing("OLD.ZIP", as_string(zip_test_archive(members)), args, expected);
    }
  }
}

// Programs whose report lines the tests spell out.
byte_string plain_exe() {
  head_builder file = exe(4000);
  file.put(0x200, "\xB8\x00\x4C\xCD\x21");
  return as_bytes(file.str());
}
byte_string pklite_exe() { return as_bytes(exe(42166).put(0x1C, "\x0F\x10PKLITE").str()); }
byte_string plain_com() { return as_bytes(com(1200).str()); }
const std::string PLAIN_EXE = "    4000    -   is a normal (or self-extracting) EXECute file\n";
const std::string PKLITE = "   42166    -   is a PKlite file, version 1.15\n";
const std::string PLAIN_COM = "    1200    -   is a normal (or self-extracting) COMmand file\n";

TEST(EarlyZip, FoldersNestingAndRecordsAsInEveryArchive) {
  scratch_dir dir;
  const byte_string inner = zip_test_archive({{"X.COM", plain_com(), 6, 4}});
  write_file(dir / "GAMES/OLD.ZIP",
             as_string(zip_test_archive({
                 {"DOOM.EXE", plain_exe(), 1},
                 {"SETUP/", {}, 0, 0, false, 0x10},
                 {"SETUP/SETUP.EXE", pklite_exe(), 6, 2, true},
                 {"SETUP/INNER.ZIP", inner, 0},
                 {"README.COM", plain_com(), 3},
             })));
  run_result r = run_program(EXID, {"/D", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("GAMES\\OLD.ZIP\\") + "DOOM     EXE" + PLAIN_EXE +
                heading("GAMES\\OLD.ZIP\\SETUP\\") + "SETUP    EXE" + PKLITE +
                heading("GAMES\\OLD.ZIP\\SETUP\\INNER.ZIP\\") + "X        COM" + PLAIN_COM +
                heading("GAMES\\OLD.ZIP\\") + "README   COM" + PLAIN_COM +
                "\nTotal: 4 files and 1 sub-dir's  (OVR 0)\n",
            r.out.substr(0, r.out.find('\n', r.out.find("\nTotal: ") + 1) + 1));
  EXPECT_EQ("", r.err);
  run_result json = run_program(EXID, {"/D", "--json", "--archives"}, in_dir(dir.path));
  for (const char* record :
       {R"({"path":"GAMES/OLD.ZIP/DOOM.EXE","archive":["GAMES/OLD.ZIP"],"member":"DOOM.EXE","kind":"exe","category":"normal",)",
        R"({"path":"GAMES/OLD.ZIP/SETUP/SETUP.EXE","archive":["GAMES/OLD.ZIP"],"member":"SETUP/SETUP.EXE","kind":"exe","category":"pklite",)",
        R"({"path":"GAMES/OLD.ZIP/SETUP/INNER.ZIP/X.COM","archive":["GAMES/OLD.ZIP","SETUP/INNER.ZIP"],"member":"X.COM","kind":"com",)"}) {
    EXPECT_NE(std::string::npos, json.out.find(record)) << record << "\n" << json.out;
  }
  EXPECT_EQ("", schema_faults(json.out));
}

TEST(EarlyZip, InsideAnArchiveLibarchiveReads) {
  scratch_dir dir;
  const std::string old = as_string(zip_test_archive({{"GAME.EXE", pklite_exe(), 1}}));
  write_file(dir / "SET.TAR", packed(PACKED_TAR, {{"DISK1/OLD.ZIP", old}}));
  run_result r = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("SET.TAR\\DISK1\\OLD.ZIP\\") + "GAME     EXE" + PKLITE,
            r.out.substr(0, r.out.find("\nTotal: ")));
  EXPECT_EQ("", r.err);
}

TEST(EarlyZip, UnreadableMembersAreWarnedOfAndTheWalkGoesOn) {
  scratch_dir dir;
  byte_string damaged = zip_test_archive({{"LOCKED.EXE", plain_exe(), 1, 1},
                                          {"CUT.EXE", plain_exe(), 6},
                                          {"GOOD.COM", plain_com(), 1}});
  // CUT.EXE's stream is damaged a few bytes into its data: from there to the next local
  // header every byte is 0xFF.
  const std::string text = as_string(damaged);
  const std::size_t cut = text.find("CUT.EXE") + 7 + 60, next = text.find("PK\x03\x04", cut);
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(cut),
            damaged.begin() + static_cast<std::ptrdiff_t>(next), 0xFF);
  write_file(dir / "OLD.ZIP", as_string(damaged));
  run_result r = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("OLD.ZIP\\") + "GOOD     COM" + PLAIN_COM, r.out.substr(0, r.out.find("\nTotal: ")));
  EXPECT_EQ("exid: OLD.ZIP/LOCKED.EXE: encrypted member\nexid: OLD.ZIP/CUT.EXE: damaged member\n", r.err);
  EXPECT_EQ(0, r.exit_code);
}

TEST(EarlyZip, SelfExtractorIsReadWithTheSelfExtractorTests) {
  scratch_dir dir;
  const std::string stub = dos_stub({{0x40, "PKWARE"}});
  const std::string sfx = as_string(zip_test_archive({{"INSTALL.EXE", plain_exe(), 6, 6},
                                                      {"GO.COM", plain_com(), 1}},
                                                     as_bytes(stub)));
  write_file(dir / "SETUP.EXE", sfx);
  run_result r = run_program(EXID, {"/A", "--archives"}, in_dir(dir.path));
  // The archive lies past what the stub's header announces: the stub's own length.
  char sfx_columns[40];
  std::snprintf(sfx_columns, sizeof sfx_columns, "%6zu %6zu ", sfx.size(), sfx.size() - stub.size());
  EXPECT_EQ(ENGLISH_BANNER + heading("<current>") + "SETUP    EXE  " + sfx_columns +
                "is a ZIP-execute file\n" + heading("SETUP.EXE\\") +
                "INSTALL  EXE    4000    -   is a normal EXEcute file\n" +
                "GO       COM    1200    -   is a normal COMmand file\n" +
                "\nTotal: 3 files and 0 sub-dir's  (OVR 1)\n"
                "Normal 2  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0  Other 1\n"
                "Diet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n",
            r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.exit_code);
}

}  // namespace
