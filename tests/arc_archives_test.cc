// --archives on ARC and PAK archives: members packed by Debian's arc and by the test packers
// read by EXID's own decoders and listed as the same files loose; folders, nesting, a damaged
// member, and the self-extractors of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "classify/head_builder.h"
#include "dos/arc_test_packers.h"
#include "e2e_support.h"
#include "sfx_fixtures.h"

namespace {

byte_string as_bytes(const std::string& s) { return byte_string(s.begin(), s.end()); }
std::string as_string(const byte_string& b) { return std::string(b.begin(), b.end()); }
std::string heading(const std::string& prefix) { return "\nDirectory: " + prefix + "\n"; }

struct loose_file {
  std::string name;
  byte_string data;
};

// Every file of the example tree, in name order (their names differ and fit ARC's 12 bytes).
std::vector<loose_file> example_files() {
  std::vector<loose_file> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(EXID_EXAMPLE_TREE)) {
    if (entry.is_regular_file())
      files.push_back({entry.path().filename().string(), as_bytes(read_file(entry.path().string()))});
  }
  std::sort(files.begin(), files.end(),
            [](const loose_file& a, const loose_file& b) { return a.name < b.name; });
  return files;
}

// The example files packed by arc with `command` ("a": arc picks each method; "aq": squashed
// where it packs at all).
byte_string arc_made(const std::vector<loose_file>& files, const std::string& command) {
  scratch_dir work;
  std::vector<std::string> args = {command, "SET.ARC"};
  for (const loose_file& f : files) {
    write_file(work / f.name, as_string(f.data));
    args.push_back(f.name);
  }
  run_tool(work.path, "arc", args, "arc");
  return as_bytes(read_file(work / "SET.ARC"));
}

// The example files, each in `method` by the test packers.
byte_string packer_made(const std::vector<loose_file>& files, int method) {
  std::vector<arc_test_member> members;
  for (const loose_file& f : files) members.push_back(make_arc_member(f.name, method, f.data));
  return build_arc(members);
}

TEST(ArcArchives, EveryMethodGivesTheLinesOfTheLooseFiles) {
  const std::vector<loose_file> files = example_files();
  ASSERT_GT(files.size(), 30u);
  scratch_dir loose;
  for (const loose_file& f : files) write_file(loose / f.name, as_string(f.data));
  const struct {
    const char* what;
    byte_string archive;
  } archives[] = {
      {"arc's choice", arc_made(files, "a")},
      {"arc, squashed", arc_made(files, "aq")},
      {"old stored", packer_made(files, 1)},
      {"packed", packer_made(files, 3)},
      {"crunched, old", packer_made(files, 5)},
      {"crunched, old with runs", packer_made(files, 6)},
      {"crunched, fast hash", packer_made(files, 7)},
      {"crushed", packer_made(files, 10)},
      {"distilled", packer_made(files, 11)},
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/A"}}) {
    const std::string expected = listing_under(loose_listing(loose.path, args), "OLD.ARC\\");
    for (const auto& a : archives) {
      SCOPED_TRACE(std::string(a.what) + testing::PrintToString(args));
      scratch_dir dir;
      write_file(dir / "OLD.ARC", as_string(a.archive));
      std::vector<std::string> with_archives = args;
      with_archives.push_back("--archives");
      run_result r = run_program(EXID, with_archives, in_dir(dir.path));
      EXPECT_EQ(expected, r.out);
      EXPECT_EQ("", r.err);
      EXPECT_EQ(0, r.exit_code);
    }
  }
}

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

// A PAK folder's header, or the marker that closes the folder begun last.
byte_string folder(const std::string& name) {
  byte_string header = build_arc({arc_test_member{name, 30, {}, 0, 0}});
  header.resize(header.size() - 2);
  return header;
}
const byte_string FOLDER_END = {0x1A, 0x1F};

byte_string chain(const std::vector<arc_test_member>& members) {
  byte_string bytes = build_arc(members);
  bytes.resize(bytes.size() - 2);
  return bytes;
}

byte_string join(std::initializer_list<byte_string> parts) {
  byte_string all;
  for (const byte_string& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ArcArchives, FoldersNestingAndRecordsAsInEveryArchive) {
  scratch_dir dir;
  const byte_string inner = build_arc({make_arc_member("X.COM", 11, plain_com())});
  write_file(dir / "GAMES/OLD.PAK",
             as_string(join({chain({make_arc_member("DOOM.EXE", 10, plain_exe())}), folder("SETUP"),
                             chain({make_arc_member("SETUP.EXE", 7, pklite_exe()),
                                    make_arc_member("INNER.ARC", 2, inner)}),
                             FOLDER_END, build_arc({make_arc_member("README.COM", 3, plain_com())})})));
  run_result r = run_program(EXID, {"/D", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("GAMES\\OLD.PAK\\") + "DOOM     EXE" + PLAIN_EXE +
                heading("GAMES\\OLD.PAK\\SETUP\\") + "SETUP    EXE" + PKLITE +
                heading("GAMES\\OLD.PAK\\SETUP\\INNER.ARC\\") + "X        COM" + PLAIN_COM +
                heading("GAMES\\OLD.PAK\\") + "README   COM" + PLAIN_COM +
                "\nTotal: 4 files and 1 sub-dir's  (OVR 0)\n",
            r.out.substr(0, r.out.find('\n', r.out.find("\nTotal: ") + 1) + 1));
  EXPECT_EQ("", r.err);
  run_result json = run_program(EXID, {"/D", "--json", "--archives"}, in_dir(dir.path));
  for (const char* record :
       {R"({"path":"GAMES/OLD.PAK/DOOM.EXE","archive":["GAMES/OLD.PAK"],"member":"DOOM.EXE","kind":"exe","category":"normal",)",
        R"({"path":"GAMES/OLD.PAK/SETUP/SETUP.EXE","archive":["GAMES/OLD.PAK"],"member":"SETUP/SETUP.EXE","kind":"exe","category":"pklite",)",
        R"({"path":"GAMES/OLD.PAK/SETUP/INNER.ARC/X.COM","archive":["GAMES/OLD.PAK","SETUP/INNER.ARC"],"member":"X.COM","kind":"com",)"}) {
    EXPECT_NE(std::string::npos, json.out.find(record)) << record << "\n" << json.out;
  }
  EXPECT_EQ("", schema_faults(json.out));
}

TEST(ArcArchives, UnreadableMembersAreWarnedOfAndTheWalkGoesOn) {
  scratch_dir dir;
  arc_test_member cut = make_arc_member("CUT.EXE", 8, plain_exe());
  cut.packed = {12, 0x41, 0x0A, 0x02, 0, 0, 0, 0, 0, 0};  // a code not made yet
  write_file(dir / "OLD.ARC",
             as_string(build_arc({make_arc_member("FIRST.COM", 2, plain_com()),
                                  arc_test_member{"NEW.EXE", 12, {1, 2, 3}, 4000, 0}, cut,
                                  make_arc_member("GOOD.COM", 5, plain_com())})));
  run_result r = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("OLD.ARC\\") + "FIRST    COM" + PLAIN_COM + "GOOD     COM" +
                PLAIN_COM,
            r.out.substr(0, r.out.find("\nTotal: ")));
  EXPECT_EQ("exid: OLD.ARC/NEW.EXE: packing method 12 not read\nexid: OLD.ARC/CUT.EXE: damaged member\n",
            r.err);
  EXPECT_EQ(0, r.exit_code);
}

TEST(ArcArchives, SelfExtractorsAreReadWithTheSelfExtractorTests) {
  const byte_string archive = build_arc({make_arc_member("INSTALL.EXE", 11, plain_exe()),
                                         make_arc_member("GO.COM", 10, plain_com())});
  const struct {
    const char* name;
    std::string stub;
    const char* category;
  } cases[] = {
      {"SETUP.EXE", dos_stub({{0x40, "PKWARE"}, {0x50, "PKARC"}}), "is an ARC-execute file"},
      {"PAKSFX.EXE", dos_stub({{0x40, "NoGate"}}), "is a PAK-execute file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    write_file(dir / c.name, c.stub + as_string(archive));
    run_result r = run_program(EXID, {"/A", "--archives"}, in_dir(dir.path));
    EXPECT_NE(std::string::npos,
              r.out.find(heading(std::string(c.name) + "\\") +
                         "INSTALL  EXE    4000    -   is a normal EXEcute file\n" +
                         "GO       COM    1200    -   is a normal COMmand file\n"))
        << r.out;
    EXPECT_EQ("", r.err);
    // Without the self-extractor tests the file is only a program.
    r = run_program(EXID, {"--archives"}, in_dir(dir.path));
    EXPECT_EQ(std::string::npos, r.out.find(std::string(c.name) + "\\")) << r.out;
  }
}

}  // namespace
