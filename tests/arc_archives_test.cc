// --archives on ARC and PAK archives: members packed by Debian's arc and by the test packers
// read by EXID's own decoders and listed as the same files loose; folders, nesting, a damaged
// member, and the self-extractors of both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "dos/arc_test_packers.h"
#include "e2e_support.h"
#include "sfx_fixtures.h"

namespace {

byte_string as_bytes(const std::string& s) { return byte_string(s.begin(), s.end()); }
std::string as_string(const byte_string& b) { return std::string(b.begin(), b.end()); }

// The example files packed by arc with `command` ("a": arc picks each method; "aq": squashed
// where it packs at all).
byte_string arc_made(const std::vector<archive_member>& files, const std::string& command) {
  scratch_dir work;
  std::vector<std::string> args = {command, "SET.ARC"};
  for (const archive_member& f : files) {
    write_file(work / f.name, f.content);
    args.push_back(f.name);
  }
  run_tool(work.path, "arc", args, "arc");
  return as_bytes(read_file(work / "SET.ARC"));
}

// The example files, each in `method` by the test packers.
byte_string packer_made(const std::vector<archive_member>& files, int method) {
  std::vector<arc_test_member> members;
  for (const archive_member& f : files) {
    members.push_back(make_arc_member(f.name, method, as_bytes(f.content)));
  }
  return build_arc(members);
}

TEST(ArcArchives, EveryMethodGivesTheLinesOfTheLooseFiles) {
  const std::vector<archive_member> files = example_files();
  ASSERT_GT(files.size(), 30u);
  scratch_dir loose;
  for (const archive_member& f : files) write_file(loose / f.name, f.content);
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
      expect_archive_listing("OLD.ARC", as_string(a.archive), args, expected);
    }
  }
}

// A member of `method` holding the crafted program `program`.
arc_test_member crafted(const std::string& name, int method, const archive_member& program) {
  return make_arc_member(name, method, as_bytes(program.content));
}

// A PAK folder's header, or the marker that closes the folder begun last.
byte_string folder(const std::string& name) {
  byte_string header = build_arc({arc_test_member{name, 30, {}, 0, 0}});
  header.resize(header.size() - 2);
  return header;
}
const byte_string FOLDER_END = {0x1A, 0x1F};

// Member headers and data without the end marker.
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
  const byte_string inner = build_arc({crafted("X.COM", 11, plain_com("X.COM"))});
  write_file(dir / "GAMES/OLD.PAK",
             as_string(join({chain({crafted("DOOM.EXE", 10, plain_exe("DOOM.EXE"))}), folder("SETUP"),
                             chain({crafted("SETUP.EXE", 7, pklite_exe("SETUP.EXE")),
                                    make_arc_member("INNER.ARC", 2, inner)}),
                             FOLDER_END, build_arc({crafted("README.COM", 3, plain_com("README.COM"))})})));
  run_result r = run_program(EXID, {"/D", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("GAMES\\OLD.PAK\\") + plain_exe_line("DOOM.EXE") +
                heading("GAMES\\OLD.PAK\\SETUP\\") + pklite_line("SETUP.EXE") +
                heading("GAMES\\OLD.PAK\\SETUP\\INNER.ARC\\") + plain_com_line("X.COM") +
                heading("GAMES\\OLD.PAK\\") + plain_com_line("README.COM") +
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
  arc_test_member cut = crafted("CUT.EXE", 8, plain_exe("CUT.EXE"));
  cut.packed = {12, 0x41, 0x0A, 0x02, 0, 0, 0, 0, 0, 0};  // a code not made yet
  write_file(dir / "OLD.ARC",
             as_string(build_arc({crafted("FIRST.COM", 2, plain_com("FIRST.COM")),
                                  arc_test_member{"NEW.EXE", 12, {1, 2, 3}, 4000, 0}, cut,
                                  crafted("GOOD.COM", 5, plain_com("GOOD.COM"))})));
  run_result r = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("OLD.ARC\\") + plain_com_line("FIRST.COM") +
                plain_com_line("GOOD.COM"),
            r.out.substr(0, r.out.find("\nTotal: ")));
  EXPECT_EQ("exid: OLD.ARC/NEW.EXE: compression method 12 is not read\nexid: OLD.ARC/CUT.EXE: damaged member\n",
            r.err);
  EXPECT_EQ(0, r.exit_code);
}

TEST(ArcArchives, SelfExtractorsAreReadWithTheSelfExtractorTests) {
  const byte_string archive = build_arc({crafted("INSTALL.EXE", 11, plain_exe("INSTALL.EXE")),
                                         crafted("GO.COM", 10, plain_com("GO.COM"))});
  const struct {
    const char* name;
    std::string stub;
    const char* category;
  } cases[] = {
      {"SETUP.EXE", dos_stub({{0x40, "PKWARE"}, {0x50, "PKARC"}}), "ARC-execute file\n"},
      {"PAKSFX.EXE", dos_stub({{0x40, "NoGate"}}), "PAK-execute file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    write_file(dir / c.name, c.stub + as_string(archive));
    run_result r = run_program(EXID, {"/A", "--archives"}, in_dir(dir.path));
    EXPECT_NE(std::string::npos,
              r.out.find(std::string(c.category) + heading(std::string(c.name) + "\\") +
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
