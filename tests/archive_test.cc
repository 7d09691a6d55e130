// --archives end to end: members of real archives examined as loose files are, hostile and
// damaged archives, and the runs without archive support.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "classify/head_builder.h"
#include "e2e_support.h"

namespace {

const std::string EXID_WITHOUT_ARCHIVES = EXID_WITHOUT_ARCHIVES_PATH;
const std::string EXID_NL_WITHOUT_ARCHIVES = EXID_NL_WITHOUT_ARCHIVES_PATH;

// Standard output up to the totals, and the totals' first line.
std::string listing(const run_result& r) { return r.out.substr(0, r.out.find("\nTotal: ")); }
std::string total_line(const run_result& r) {
  std::size_t start = r.out.find("\nTotal: ");
  if (start == std::string::npos) return "";
  return r.out.substr(start + 1, r.out.find('\n', start + 1) - start);
}

void write_archive(const std::string& path, fixture_format format,
                   const std::vector<archive_member>& members) {
  write_file(path, packed(format, members));
}

TEST(Archives, EveryFormatGivesTheLinesOfTheLooseFiles) {
  const std::vector<archive_member> files = example_files();
  ASSERT_GT(files.size(), 30u);
  scratch_dir loose;
  for (const archive_member& f : files) write_file(loose / f.name, f.content);
  const struct {
    fixture_format format;
    const char* name;
  } formats[] = {
      {PACKED_ZIP, "SET.ZIP"},         {PACKED_7Z, "SET.7Z"},         {PACKED_ISO, "SET.ISO"},
      {PACKED_TAR, "SET.TAR"},         {PACKED_TAR_GZ, "SET.TAR.GZ"}, {PACKED_TAR_BZ2, "set.tar.bz2"},
      {PACKED_TAR_XZ, "Set.Tar.Xz"},   {PACKED_CAB, "SET.CAB"},       {PACKED_LZH, "SET.LZH"},
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/A"}}) {
    const std::string expected = loose_listing(loose.path, args);
    for (const auto& f : formats) {
      SCOPED_TRACE(std::string(f.name) + testing::PrintToString(args));
      expect_listed_as_loose(expected, args, f.name, packed(f.format, files));
    }
  }
}

TEST(Archives, MembersInFoldersGetTheirHeadings) {
  scratch_dir dir;
  write_archive(dir / "GAMES/DOOM.ZIP", PACKED_ZIP,
                {plain_exe("DOOM.EXE"), pklite_exe("SETUP/SETUP.EXE"), plain_com("SETUP/DRV/SB.COM"),
                 plain_com("README.COM")});
  run_result r = run_program(EXID, {"/D", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("GAMES\\DOOM.ZIP\\") + plain_exe_line("DOOM.EXE") +
                heading("GAMES\\DOOM.ZIP\\SETUP\\") + pklite_line("SETUP.EXE") +
                heading("GAMES\\DOOM.ZIP\\SETUP\\DRV\\") + plain_com_line("SB.COM") +
                heading("GAMES\\DOOM.ZIP\\") + plain_com_line("README.COM"),
            listing(r));
  EXPECT_EQ("Total: 4 files and 1 sub-dir's  (OVR 0)\n", total_line(r));
  EXPECT_EQ(0, r.exit_code);
}

// A target typed as a host path has "/" in every heading below it, the archives' too.
TEST(Archives, HeadingsBelowAHostPathJoinedWithSlashes) {
  scratch_dir dir;
  write_archive(dir / "GAMES/DOOM.ZIP", PACKED_ZIP,
                {plain_exe("DOOM.EXE"), pklite_exe("SETUP\\SETUP.EXE")});
  write_archive(dir / "GAMES/SETS.ZIP", PACKED_ZIP,
                {{"INNER/SUB.ZIP", packed(PACKED_ZIP, {plain_com("DRV/SB.COM")})}});
  run_result r = run_program(EXID, {"./", "/D", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("./GAMES/DOOM.ZIP/") + plain_exe_line("DOOM.EXE") +
                heading("./GAMES/DOOM.ZIP/SETUP/") + pklite_line("SETUP.EXE") +
                heading("./GAMES/SETS.ZIP/INNER/SUB.ZIP/DRV/") + plain_com_line("SB.COM"),
            listing(r));
  EXPECT_EQ("", r.err);
}

// --all-names: a member of any other name is examined when it begins with "MZ" or "ZM", and a
// loose file of another name as well; an archive's ending still makes it an archive.
TEST(Archives, AllNamesExaminesMembersOfAnyNameThatBeginAsPrograms) {
  scratch_dir dir;
  write_archive(dir / "GAMES.ZIP", PACKED_ZIP,
                {plain_exe("GAME.OVL"), {"README.TXT", "This text holds MZ, not at its start"},
                 {"EMPTY.BIN", ""}, plain_exe("GAME.EXE"), {"INNER.ZIP", packed(PACKED_ZIP, {plain_exe("IN.DLL")})}});
  write_file(dir / "LOOSE.DLL", plain_exe("LOOSE.DLL").content);
  const std::string members = heading("GAMES.ZIP\\") + plain_exe_line("GAME.EXE");
  run_result without = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + members, listing(without));
  run_result with = run_program(EXID, {"--archives", "--all-names"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("<current>") + plain_exe_line("LOOSE.DLL") +
                heading("GAMES.ZIP\\") + plain_exe_line("GAME.OVL") + plain_exe_line("GAME.EXE") +
                heading("GAMES.ZIP\\INNER.ZIP\\") + plain_exe_line("IN.DLL"),
            listing(with));
  EXPECT_EQ("Total: 4 files and 0 sub-dir's  (OVR 0)\n", total_line(with));
  EXPECT_EQ("", with.err);
  EXPECT_EQ(0, with.exit_code);
}

TEST(Archives, ComeAfterTheirDirectorysFilesAndBeforeItsSubdirectories) {
  scratch_dir dir;
  write_file(dir / "A.EXE", plain_exe("A.EXE").content);
  write_archive(dir / "B.ZIP", PACKED_ZIP, {plain_exe("IN_B.EXE")});
  write_file(dir / "C.COM", plain_com("C.COM").content);
  write_archive(dir / "D.LZH", PACKED_LZH, {plain_com("IN_D.COM")});
  write_file(dir / "E.TXT", "no program");
  write_file(dir / "SUB/F.EXE", plain_exe("F.EXE").content);
  write_archive(dir / "SUB/G.7Z", PACKED_7Z, {pklite_exe("IN_G.EXE")});
  for (const bool recurse : {true, false}) {
    SCOPED_TRACE(recurse ? "/D" : "no /D");
    std::vector<std::string> args = {"--archives"};
    if (recurse) args.push_back("/D");
    run_result r = run_program(EXID, args, in_dir(dir.path));
    std::string expected = ENGLISH_BANNER + heading("<current>") + plain_exe_line("A.EXE") +
                           plain_com_line("C.COM") + heading("B.ZIP\\") + plain_exe_line("IN_B.EXE") +
                           heading("D.LZH\\") + plain_com_line("IN_D.COM");
    if (recurse)
      expected += heading("SUB\\") + plain_exe_line("F.EXE") + heading("SUB\\G.7Z\\") +
                  pklite_line("IN_G.EXE");
    EXPECT_EQ(expected, listing(r));
    // Archives are no subdirectories; their members are files.
    EXPECT_EQ(recurse ? "Total: 6 files and 1 sub-dir's  (OVR 0)\n"
                      : "Total: 4 files and 0 sub-dir's  (OVR 0)\n",
              total_line(r));
  }
  // Without --archives nothing inside them is examined.
  run_result without = run_program(EXID, {"/D"}, in_dir(dir.path));
  EXPECT_EQ("Total: 3 files and 1 sub-dir's  (OVR 0)\n", total_line(without));
}

TEST(Archives, PatternChoosesWhichArchivesAreOpened) {
  scratch_dir dir;
  write_file(dir / "A.EXE", plain_exe("A.EXE").content);
  write_archive(dir / "B.ZIP", PACKED_ZIP, {plain_exe("IN_B.EXE")});
  write_archive(dir / "C.TAR.GZ", PACKED_TAR_GZ, {plain_com("IN_C.COM")});
  const struct {
    std::vector<std::string> args;
    std::string listed;
    int exit_code;
  } cases[] = {
      {{"*.ZIP", "--archives"}, heading("B.ZIP\\") + plain_exe_line("IN_B.EXE"), 0},
      {{"*.gz", "--archives"}, heading("C.TAR.GZ\\") + plain_com_line("IN_C.COM"), 0},
      {{"*.EXE", "--archives"}, heading("<current>") + plain_exe_line("A.EXE"), 0},
      {{"B.ZIP", "--archives"}, heading("B.ZIP\\") + plain_exe_line("IN_B.EXE"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = run_program(EXID, c.args, in_dir(dir.path));
    EXPECT_EQ(ENGLISH_BANNER + c.listed, listing(r));
    EXPECT_EQ(c.exit_code, r.exit_code);
  }
  // An archive extension still needs --archives.
  run_result refused = run_program(EXID, {"*.ZIP"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + "\nError, extension must be .COM or .EXE\n", refused.out);
  EXPECT_EQ(1, refused.exit_code);
}

TEST(Archives, NestedToADepthOfThreeAndNoDeeper) {
  scratch_dir dir;
  const std::string d4 = packed(PACKED_ZIP, {plain_exe("X4.EXE")});
  const std::string d3 = packed(PACKED_ZIP, {plain_exe("X3.EXE"), {"D4.ZIP", d4}});
  const std::string d2 = packed(PACKED_7Z, {{"IN/D3.ZIP", d3}, plain_com("X2.COM")});
  write_archive(dir / "D1.TAR.GZ", PACKED_TAR_GZ, {{"D2.7Z", d2}, pklite_exe("X1.EXE")});
  for (const std::string* program : {&EXID, &EXID_NL}) {
    SCOPED_TRACE(*program);
    run_result r = run_program(*program, {"--archives"}, in_dir(dir.path));
    if (program == &EXID) {
      EXPECT_EQ(ENGLISH_BANNER + heading("D1.TAR.GZ\\D2.7Z\\IN\\D3.ZIP\\") + plain_exe_line("X3.EXE") +
                    heading("D1.TAR.GZ\\D2.7Z\\") + plain_com_line("X2.COM") +
                    heading("D1.TAR.GZ\\") + pklite_line("X1.EXE"),
                listing(r));
      EXPECT_EQ("exid: D1.TAR.GZ/D2.7Z/IN/D3.ZIP/D4.ZIP: archive nested more than 3 deep, not opened\n",
                r.err);
    } else {
      EXPECT_EQ("exid-nl: D1.TAR.GZ/D2.7Z/IN/D3.ZIP/D4.ZIP: archief meer dan 3 diep genest, "
                "niet geopend\n",
                r.err);
    }
    EXPECT_EQ(0, r.exit_code);
  }
}

// The CSV rows of members name their archives as the JSON records do, read back by Python's
// csv module: the archive column holds the JSON array, names with commas and quotes included.
TEST(Archives, CsvRowsOfMembersAreTheirJsonRecords) {
  scratch_dir dir;
  const std::string inner = packed(PACKED_ZIP, {plain_exe("IN,\"X\".EXE")});
  write_archive(dir / "SET,1.TGZ", PACKED_TAR_GZ,
                {{"A B/INNER.ZIP", inner}, pklite_exe("DIR/X1.EXE"), plain_com("\x82.COM")});
  write_file(dir / "LOOSE.EXE", exe(4000).str());
  run_result csv = run_program(EXID, {"--csv", "/D", "--archives"}, in_dir(dir.path));
  run_result json = run_program(EXID, {"--json", "/D", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(0, csv.exit_code);
  EXPECT_EQ(json.err, csv.err);
  EXPECT_EQ(4, std::count(json.out.begin(), json.out.end(), '\n')) << json.out;
  EXPECT_EQ("", csv_faults(csv.out, json.out));
}

TEST(Archives, LargeNestedArchivesAreReadAsAStream) {
  // Past 8 MiB a nested archive is not held in memory: a ZIP still reads as a stream, a 7z,
  // which must seek, gets the library's message.
  std::string filler(9 << 20, '\0');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 13);
  scratch_dir work, dir;
  write_file(work / "FILL.DAT", filler);
  write_file(work / "IN.EXE", plain_exe("IN.EXE").content);
  run_tool(work.path, "zip", {"-q", "-0", "BIG.ZIP", "FILL.DAT", "IN.EXE"}, "zip");
  run_tool(work.path, "bsdtar",
           {"-cf", "BIG.7Z", "--format", "7zip", "--options", "7zip:compression=store", "FILL.DAT",
            "IN.EXE"},
           "libarchive-tools");
  write_archive(dir / "OUTER.TAR", PACKED_TAR,
                {{"BIG.ZIP", read_file(work / "BIG.ZIP")}, {"BIG.7Z", read_file(work / "BIG.7Z")},
                 plain_com("LAST.COM")});
  run_result r = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("OUTER.TAR\\BIG.ZIP\\") + plain_exe_line("IN.EXE") +
                heading("OUTER.TAR\\") + plain_com_line("LAST.COM"),
            listing(r));
  EXPECT_EQ("exid: OUTER.TAR/BIG.7Z: Current client reader does not support seeking a device\n", r.err);
  EXPECT_EQ(0, r.exit_code);
}

// A ZIP self-extractor: a DOS stub with "PKWARE" in front of a real ZIP, offsets shifted by zip -A.
std::string zip_self_extractor(const std::vector<archive_member>& members) {
  scratch_dir work;
  write_file(work / "sfx.exe", dos_stub({{0x40, "PKWARE"}}) + packed(PACKED_ZIP, members));
  run_tool(work.path, "zip", {"-q", "-A", "sfx.exe"}, "zip");
  return read_file(work / "sfx.exe");
}

TEST(Archives, ShownZipSelfExtractorIsOpenedWithTheSelfExtractorTests) {
  scratch_dir dir;
  const std::string sfx = zip_self_extractor({plain_exe("INSTALL.EXE"), plain_com("GO.COM")});
  write_file(dir / "SETUP.EXE", sfx);
  // Only the bytes of a self-extractor, with no archive behind them: nothing to warn of.
  write_file(dir / "STUB.EXE", dos_stub({{0x40, "PKWARE"}}));
  run_result r = run_program(EXID, {"/A", "--archives"}, in_dir(dir.path));
  const std::string sfx_line = columns("SETUP.EXE", sfx.size()) + " " +
                               std::string(6 - std::to_string(sfx.size() - 0x200).size(), ' ') +
                               std::to_string(sfx.size() - 0x200) + " is a ZIP-execute file\n";
  EXPECT_EQ(ENGLISH_BANNER + heading("<current>") + sfx_line + columns("STUB.EXE", 0x200) +
                "    -   is a ZIP-execute file\n" + heading("SETUP.EXE\\") +
                columns("INSTALL.EXE", 4000) + "    -   is a normal EXEcute file\n" +
                columns("GO.COM", 1200) + "    -   is a normal COMmand file\n",
            listing(r));
  EXPECT_EQ("", r.err);
  // Without the self-extractor tests it is a program like any other.
  run_result plain = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ("Total: 2 files and 0 sub-dir's  (OVR 1)\n", total_line(plain));
}

// Behind each self-extractor's stub an archive that the readers take: the kinds whose archives
// EXID reads are opened, the others stay programs like any other.
TEST(Archives, OnlySelfExtractorsOfFormatsReadAreOpened) {
  const std::vector<archive_member> members = {plain_com("GO.COM")};
  const std::string lzh = lzh_archive(members);
  const struct {
    const char* text;  // the category text it is shown with
    std::string file;
    bool opened;
  } cases[] = {
      {"ZIP-execute file", zip_self_extractor(members), true},
      {"LH(a)-execute file", dos_stub({{0x24, "LHa's SFX"}}) + lzh, true},
      {"ARJ-execute file", dos_stub({{0x40, "aRJsfX"}}) + lzh, true},
      {"PAK-execute file", dos_stub({{0x40, "NoGate"}}) + lzh, true},
      {"ARC-execute file", dos_stub({{0x40, "PKWARE"}, {0x50, "PKARC"}}) + lzh, true},
      {"ZOO-execute file", dos_stub({{0x100, "Sez"}}) + lzh, true},
      {"DWC-execute file", dos_stub({{0x100, "DWC -"}}) + lzh, false},
      {"Hyper-execute file", dos_stub({{0x100, "Hyper"}}) + lzh, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    scratch_dir dir;
    write_file(dir / "SETUP.EXE", c.file);
    run_result r = run_program(EXID, {"/A", "--archives"}, in_dir(dir.path));
    const std::string members_listed = heading("SETUP.EXE\\") + columns("GO.COM", 1200) +
                                       "    -   is a normal COMmand file\n";
    EXPECT_EQ(c.opened, r.out.find(members_listed) != std::string::npos) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(std::string("SETUP    EXE") + ' ')) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(std::string(" is a ") + c.text + "\n")) << r.out;
    EXPECT_EQ("", r.err);
  }
}

TEST(Archives, ViewNeverListsAMember) {
  scratch_dir dir, tools, logs;
  const std::string log = logs / "log";
  write_file(tools / "PKUNZIP.EXE", "#!/bin/sh\necho \"${0##*/} $*\" >> '" + log + "'\n", 0755);
  const std::string stub = dos_stub({{0x40, "PKWARE"}});
  write_file(dir / "LOOSE.EXE", stub);
  write_archive(dir / "SET.ZIP", PACKED_ZIP, {{"SFX.EXE", stub}});
  run_options options = in_dir(dir.path);
  options.env["PATH"] = tools.path;
  run_result r = run_program(EXID, {"/V", "--archives"}, options);
  const std::string sfx_text = "    -   is a ZIP-execute file\n";
  // The loose self-extractor is listed (an empty line follows the listing); the member is not.
  EXPECT_EQ(ENGLISH_BANNER + heading("<current>") + columns("LOOSE.EXE", 0x200) + sfx_text + "\n" +
                heading("SET.ZIP\\") + columns("SFX.EXE", 0x200) + sfx_text,
            listing(r));
  EXPECT_EQ("PKUNZIP.EXE -v LOOSE.EXE\n", read_file(log));
  // The same in records: the loose file's has the (empty) listing, the member's has none.
  run_result json = run_program(EXID, {"/V", "--json", "--archives"}, options);
  const std::size_t second = json.out.find('\n') + 1;
  EXPECT_EQ(0u, json.out.find(R"({"path":"LOOSE.EXE",)"));
  EXPECT_TRUE(json.out.substr(0, second).ends_with(R"(,"contents":""})" "\n")) << json.out;
  EXPECT_EQ(second, json.out.find(R"({"path":"SET.ZIP/SFX.EXE","archive":["SET.ZIP"],"member":"SFX.EXE",)"));
  EXPECT_EQ(std::string::npos, json.out.find("contents", second));
  EXPECT_EQ("", schema_faults(json.out));
  EXPECT_EQ("PKUNZIP.EXE -v LOOSE.EXE\nPKUNZIP.EXE -v LOOSE.EXE\n", read_file(log));
}

TEST(Archives, BatchModeEndsAtTheFirstShownMember) {
  scratch_dir dir;
  write_file(dir / "A.TXT", "no program");
  write_archive(dir / "B.ZIP", PACKED_ZIP, {{"NOTES.TXT", "x"}, pklite_exe("P.EXE"), plain_exe("Q.EXE")});
  run_result r = run_program(EXID, {"/B", "--archives"}, in_dir(dir.path));
  EXPECT_EQ("", r.out);
  EXPECT_EQ(2, r.exit_code);  // CAT_PKLITE + 1
  run_result normal_only = run_program(EXID, {"/B", "/N", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(11, normal_only.exit_code);  // CAT_NORMAL + 1, from Q.EXE
}

TEST(Archives, DamagedArchivesWarnAndTheRunGoesOn) {
  scratch_dir dir;
  // A.ZIP: stored, cut inside the head of its second member; the first stays reported.
  scratch_dir work;
  write_file(work / "A.EXE", plain_exe("x").content);
  write_file(work / "B.EXE", plain_exe("x").content);
  run_tool(work.path, "zip", {"-q", "-0", "a.zip", "A.EXE", "B.EXE"}, "zip");
  const std::string good = read_file(work / "a.zip");
  write_file(dir / "A.ZIP", good.substr(0, good.find("B.EXE") + 5 + 500));
  // B.ZIP: one byte of SMALL.EXE's data changed; its CRC is found wrong at the member's end.
  write_file(work / "SMALL.EXE", plain_exe("x").content.substr(0, 600));
  write_file(work / "OK.COM", plain_com("x").content);
  run_tool(work.path, "zip", {"-q", "-0", "crc.zip", "SMALL.EXE", "OK.COM"}, "zip");
  std::string crc = read_file(work / "crc.zip");
  crc[crc.find("MZ") + 0x30] ^= 0x01;
  write_file(dir / "B.ZIP", crc);
  // C.ZIP: an encrypted member between two plain ones.
  write_file(work / "PLAIN.EXE", plain_exe("x").content);
  write_file(work / "SECRET.EXE", pklite_exe("x").content);
  run_tool(work.path, "zip", {"-q", "C1.zip", "PLAIN.EXE"}, "zip");
  run_tool(work.path, "zip", {"-q", "-P", "secret", "C1.zip", "SECRET.EXE"}, "zip");
  run_tool(work.path, "zip", {"-q", "C1.zip", "OK.COM"}, "zip");
  write_file(dir / "C.ZIP", read_file(work / "C1.zip"));
  // D.ZIP and .ZIP: no archive at all.
  write_file(dir / "D.ZIP", "This is no archive.\n");
  write_file(dir / ".ZIP", "");
  write_archive(dir / "E.LZH", PACKED_LZH, {plain_com("LAST.COM")});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--archives"}, std::vector<std::string>{"/A", "--archives"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    run_result r = run_program(EXID, args, in_dir(dir.path));
    const bool sfx = args.size() == 2;
    const std::string normal_exe = sfx ? "is a normal EXEcute file\n" : "is a normal (or self-extracting) EXECute file\n";
    const std::string normal_com = sfx ? "is a normal COMmand file\n" : "is a normal (or self-extracting) COMmand file\n";
    EXPECT_EQ(ENGLISH_BANNER + heading("A.ZIP\\") + columns("A.EXE", 4000) + "    -   " + normal_exe +
                  heading("B.ZIP\\") + columns("OK.COM", 1200) + "    -   " + normal_com +
                  heading("C.ZIP\\") + columns("PLAIN.EXE", 4000) + "    -   " + normal_exe +
                  columns("OK.COM", 1200) + "    -   " + normal_com + heading("E.LZH\\") +
                  columns("LAST.COM", 1200) + "    -   " + normal_com,
              listing(r));
    // One line each, in the order met; the messages are libarchive's.
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(r.err.substr(start, end - start));
    ASSERT_EQ(5u, lines.size()) << r.err;
    EXPECT_EQ("exid: .ZIP: Unrecognized archive format", lines[0]);
    EXPECT_EQ("exid: A.ZIP/B.EXE: Truncated ZIP file data", lines[1]);
    EXPECT_EQ(0u, lines[2].find("exid: B.ZIP/SMALL.EXE: ZIP bad CRC")) << lines[2];
    EXPECT_EQ("exid: C.ZIP/SECRET.EXE: Passphrase required for this entry", lines[3]);
    EXPECT_EQ("exid: D.ZIP: Unrecognized archive format", lines[4]);
    EXPECT_EQ(0, r.exit_code);
  }
}

TEST(Archives, HostileMemberNamesAreOnlyPrinted) {
  scratch_dir root, tmp;
  const std::string tree = root / "tree";
  write_file(tree + "/" + "X.ZIP",
             zip_with_names({plain_exe(""), plain_com(""), plain_exe(""), plain_exe(""), plain_exe(""),
                             plain_exe("")},
                            {"../../etc/X.EXE", "/abs/ROOT.COM", "ESC\x1b[2J.EXE", "CSI\xC2\x9B" "2J.EXE",
                             "DUP.EXE", "DUP.EXE"}));
  const std::string before = snapshot_tree(root.path);
  run_options options = in_dir(tree);
  options.env["TMPDIR"] = tmp.path;
  run_result r = run_program(EXID, {"--archives"}, options);
  EXPECT_EQ(ENGLISH_BANNER + heading("X.ZIP\\..\\..\\etc\\") + plain_exe_line("X.EXE") +
                heading("X.ZIP\\abs\\") + plain_com_line("ROOT.COM") + heading("X.ZIP\\") +
                columns("ESC?[2J.EXE", 4000) + "    -   is a normal (or self-extracting) EXECute file\n" +
                columns("CSI?2J.EXE", 4000) + "    -   is a normal (or self-extracting) EXECute file\n" +
                plain_exe_line("DUP.EXE") + plain_exe_line("DUP.EXE"),
            listing(r));
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.exit_code);
  // Nothing was written: not into the tree, not beside it, not into the temporary directory.
  EXPECT_EQ(before, snapshot_tree(root.path));
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
}

// LHA headers carry their names in the DOS code page: such a name is printed as stored, in any
// locale, and the members after it are still read.
TEST(Archives, LhaNamesInTheDosCodePageAreReadAsStored) {
  scratch_dir root;
  write_archive(root / "X.LZH", PACKED_LZH, {plain_com("CAF\x82.COM"), plain_com("OK.COM")});
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    run_options options = in_dir(root.path);
    options.env["LC_ALL"] = locale;
    run_result r = run_program(EXID, {"--archives"}, options);
    EXPECT_EQ(ENGLISH_BANNER + heading("X.LZH\\") + plain_com_line("CAF\x82.COM") +
                  plain_com_line("OK.COM"),
              listing(r));
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.exit_code);
  }
}

// Archives whose names, or whose directories' names, hold "\" or ":" are opened by the names
// found: beside a/b.ZIP, the file named "a\b.ZIP" is never taken for it.
TEST(Archives, OpenedByTheNamesFoundNeverByADosPath) {
  scratch_dir dir;
  write_archive(dir / "a/b.ZIP", PACKED_ZIP, {pklite_exe("IN_A.EXE")});
  write_archive(dir / "a\\b.ZIP", PACKED_ZIP, {plain_exe("IN_AB.EXE")});
  write_archive(dir / "C:X.LZH", PACKED_LZH, {plain_com("IN_C.COM")});
  write_archive(dir / "E:/IN.7Z", PACKED_7Z, {plain_exe("IN_E.EXE")});
  write_file(dir / "dir\\with/BAD\\NAME.ZIP", "This is no archive.\n");
  run_result r = run_program(EXID, {"/D", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("C:X.LZH\\") + plain_com_line("IN_C.COM") +
                heading("a\\b.ZIP\\") + plain_exe_line("IN_AB.EXE") + heading("E:\\IN.7Z\\") +
                plain_exe_line("IN_E.EXE") + heading("a\\b.ZIP\\") + pklite_line("IN_A.EXE"),
            listing(r));
  EXPECT_EQ("Total: 4 files and 3 sub-dir's  (OVR 0)\n", total_line(r));
  // The warning names the file as the host has it.
  EXPECT_EQ("exid: dir\\with/BAD\\NAME.ZIP: Unrecognized archive format\n", r.err);
  EXPECT_EQ(0, r.exit_code);
  // Batch mode ends at the member of "a\b.ZIP": a plain program's 11, not PKLITE's 2.
  run_result batch = run_program(EXID, {"/B", "*b.ZIP", "--archives"}, in_dir(dir.path));
  EXPECT_EQ("", batch.out);
  EXPECT_EQ(11, batch.exit_code);
}

// An archive at the foot of 5,000 characters of path is opened relative to its directory.
TEST(Archives, OpenedAtTheFootOfAPathLongerThanTheHostAllows) {
  constexpr int LEVELS = 20;
  scratch_dir dir;
  write_archive(dir / "DEEP.ZIP", PACKED_ZIP, {plain_exe("IN.EXE")});
  write_file(dir / "BAD.ZIP", "This is no archive.\n");
  std::filesystem::create_directory(dir / "tree");
  // rm descends name by name, so the tree goes however deep it is and however the test ends.
  struct removed_tree {
    std::string path;
    ~removed_tree() { run_program("/bin/rm", {"-rf", path}); }
  } removal{dir / "tree"};
  // Made name by name as well, and the archives moved down in one step.
  const int top = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  int fd = ::openat(top, "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string prefix, host_path;
  for (int level = 0; level < LEVELS && fd >= 0; ++level) {
    const std::string name(250, static_cast<char>('a' + level));
    const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                         ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    ::close(fd);
    fd = next;
    prefix += name + "\\";
    host_path += name + "/";
  }
  const bool moved = fd >= 0 && ::renameat(top, "DEEP.ZIP", fd, "DEEP.ZIP") == 0 &&
                     ::renameat(top, "BAD.ZIP", fd, "BAD.ZIP") == 0;
  if (fd >= 0) ::close(fd);
  ::close(top);
  ASSERT_TRUE(moved) << std::strerror(errno);
  ASSERT_GT(prefix.size(), 5000u) << "fixture";
  run_result r = run_program(EXID, {"/D", "--archives"}, in_dir(dir / "tree"));
  EXPECT_EQ(ENGLISH_BANNER + heading(prefix + "DEEP.ZIP\\") + plain_exe_line("IN.EXE"), listing(r));
  EXPECT_EQ("Total: 1 files and 20 sub-dir's  (OVR 0)\n", total_line(r));
  EXPECT_EQ("exid: " + host_path + "BAD.ZIP: Unrecognized archive format\n", r.err);
  EXPECT_EQ(0, r.exit_code);
}

TEST(Archives, CompressionBombsEndQuicklyInBoundedMemory) {
  constexpr std::uint64_t TWO_GIB = std::uint64_t{2} << 30;
  scratch_dir dir;
  const archive_member after = plain_exe("AFTER.EXE");
  write_file(dir / "BOMB.ZIP", zip_bomb("ZEROS.EXE", TWO_GIB, after));
  write_file(dir / "BOMB.TGZ", tar_gz_bomb("ZEROS.EXE", TWO_GIB, after));
  ASSERT_LT(read_file(dir / "BOMB.ZIP").size(), 4u << 20);
  const auto started = std::chrono::steady_clock::now();
  run_result r = run_program(EXID, {"--archives"}, in_dir(dir.path));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // 2 GiB of zeros: MZ missing, so misnamed, and the header's "size" 0 differs by all of it.
  const std::string zeros_line = columns("ZEROS.EXE", TWO_GIB) + " " + std::to_string(TWO_GIB) +
                                 " is not an EXEcute file\n";
  // The ZIP member is passed over by seeking; the tar one must be decompressed to pass it,
  // and the budget of 1 GiB ends that archive.
  EXPECT_EQ(ENGLISH_BANNER + heading("BOMB.TGZ\\") + zeros_line + heading("BOMB.ZIP\\") + zeros_line +
                plain_exe_line("AFTER.EXE"),
            listing(r));
  EXPECT_EQ("exid: BOMB.TGZ: more than 1 GiB decompressed, the rest of the archive is passed over\n",
            r.err);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_LT(seconds, 20.0);
  EXPECT_LT(r.max_rss_kib, 256 * 1024) << "KiB";
}

// The budget counts every byte the compressed stream gives out, headers too: 1.1 GiB of folder
// headers in gzip members one after the other end at it with the warning, as a member would.
TEST(Archives, HeadersOfACompressedStreamCountInTheBudget) {
  scratch_dir dir;
  write_file(dir / "FOLDERS.TGZ", tar_gz_of_folders(64 * 1024, 36));
  write_archive(dir / "LATER.ZIP", PACKED_ZIP, {plain_exe("LATER.EXE")});
  // Two million headers take the sanitizer builds, beside the other tests, well past the
  // usual limit of a run; what is checked is where the run stops, not how soon.
  run_options options = in_dir(dir.path);
  options.timeout_seconds = 300;
  run_result r = run_program(EXID, {"--archives"}, options);
  EXPECT_EQ(ENGLISH_BANNER + heading("LATER.ZIP\\") + plain_exe_line("LATER.EXE"), listing(r));
  EXPECT_EQ("exid: FOLDERS.TGZ: more than 1 GiB decompressed, the rest of the archive is passed over\n",
            r.err);
  EXPECT_EQ(0, r.exit_code);
}

// An archive that asks for more memory than a run may take (the entries of a header of a
// million members, a dictionary of 256 MiB) is passed over with a warning naming it, within
// the bound, and the run goes on.
TEST(Archives, ArchivesAskingForMoreMemoryThanTheBoundArePassedOver) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end a run whose allocation fails";
#else
  scratch_dir dir;
  write_file(dir / "MILLION.7Z", seven_zip_of_empty_files(1000000));
  write_file(dir / "SMALL.7Z", seven_zip_of_empty_files(3));
  const std::string xz = packed(PACKED_TAR_XZ, {plain_exe("IN_XZ.EXE")});
  write_file(dir / "DICT.TAR.XZ", with_xz_dictionary(xz, 32));
  write_file(dir / "SAME.TAR.XZ", with_xz_dictionary(xz, 16));  // 1 MiB: read as ever
  write_archive(dir / "LATER.ZIP", PACKED_ZIP, {plain_exe("LATER.EXE")});
  run_result r = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("LATER.ZIP\\") + plain_exe_line("LATER.EXE") +
                heading("SAME.TAR.XZ\\") + plain_exe_line("IN_XZ.EXE"),
            listing(r));
  const std::string passed_over = ": needs more than 64 MiB of memory, the rest of the archive is passed over\n";
  EXPECT_EQ("exid: DICT.TAR.XZ" + passed_over + "exid: MILLION.7Z" + passed_over, r.err);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_LE(r.max_rss_kib, 64 * 1024) << "KiB";
#endif
}

TEST(Archives, JsonRecordsNameTheArchivesAndTheMember) {
  scratch_dir dir;
  write_archive(dir / "GAMES/DOOM.ZIP", PACKED_ZIP, {plain_exe("DOOM.EXE"), pklite_exe("SETUP/SETUP.EXE")});
  write_archive(dir / "GAMES/SET.TAR.GZ", PACKED_TAR_GZ,
                {{"IN/INNER.ZIP", packed(PACKED_ZIP, {plain_com("X.COM")})}, plain_com("TOP.COM")});
  // Code page 437 names, as DOS archivers stored them: the archive's and the member's.
  write_file(dir / "GAMES/\x8A.ZIP", zip_with_names({plain_exe("")}, {"CAF\x82.EXE"}));
  write_file(dir / "GAMES/BAD.ZIP", "This is no archive.\n");
  write_file(dir / "LOOSE.COM", plain_com("").content);
  const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD
  const std::string exe_tail = R"("size":4000,"header_size":4000,"size_difference":0,"sfx_checked":false,)"
                               R"("description":"is a normal (or self-extracting) EXECute file"})" "\n";
  const std::string com_tail = R"("kind":"com","category":"normal","code":11,"size":1200,)"
                               R"("sfx_checked":false,)"
                               R"("description":"is a normal (or self-extracting) COMmand file"})" "\n";
  run_result r = run_program(EXID, {"/D", "--json", "--archives"}, in_dir(dir.path));
  EXPECT_EQ(R"({"path":"LOOSE.COM",)" + com_tail +
                R"({"path":"GAMES/DOOM.ZIP/DOOM.EXE","archive":["GAMES/DOOM.ZIP"],"member":"DOOM.EXE",)"
                R"("kind":"exe","category":"normal","code":11,)" + exe_tail +
                R"({"path":"GAMES/DOOM.ZIP/SETUP/SETUP.EXE","archive":["GAMES/DOOM.ZIP"],)"
                R"("member":"SETUP/SETUP.EXE","kind":"exe","category":"pklite","code":2,"version":"1.15",)"
                R"("size":42166,"header_size":42166,"size_difference":0,"sfx_checked":false,)"
                R"("description":"is a PKlite file, version 1.15"})" "\n"
                R"({"path":"GAMES/SET.TAR.GZ/IN/INNER.ZIP/X.COM","archive":["GAMES/SET.TAR.GZ","IN/INNER.ZIP"],)"
                R"("member":"X.COM",)" + com_tail +
                R"({"path":"GAMES/SET.TAR.GZ/TOP.COM","archive":["GAMES/SET.TAR.GZ"],"member":"TOP.COM",)" +
                com_tail + R"({"path":"GAMES/)" + replaced + ".ZIP/CAF" + replaced +
                R"(.EXE","path_hex":"47414d45532f8a2e5a49502f434146822e455845","archive":["GAMES/)" +
                replaced + R"(.ZIP"],"member":"CAF)" + replaced +
                R"(.EXE","kind":"exe","category":"normal","code":11,)" + exe_tail,
            r.out);
  EXPECT_EQ("", schema_faults(r.out));
  // A warning goes to standard error in a JSON run as in a text run.
  EXPECT_EQ("exid: GAMES/BAD.ZIP: Unrecognized archive format\n", r.err);
  EXPECT_EQ(0, r.exit_code);
}

// A build without archive support, and a build with it that cannot load libarchive: a file
// of that name that is no library, or one that lacks the functions the reader takes.
TEST(Archives, NoArchiveSupportSaysSo) {
  scratch_dir dir;
  write_file(dir / "A.EXE", plain_exe("A.EXE").content);
  make_dir(dir / "broken");
  write_file(dir / "broken/libarchive.so.13", "no library");
  const std::string english =
      "Error, this build of EXID has no archive support: --archives is not available\n";
  const std::string dutch =
      "Error, deze versie van EXID kan geen archieven lezen: --archives bestaat hier niet\n";
  const std::string broken = dir / "broken";
  const std::string incomplete = INCOMPLETE_LIBARCHIVE_DIR;
  // A library that cannot be loaded is named with the loader's reason, on standard error.
  const std::string not_elf = "/libarchive.so.13: file too short\n";
  const std::string lacking = "/libarchive.so.13: undefined symbol: archive_read_free\n";
  const struct {
    const std::string& program;
    const std::string& message;
    std::string library_path;  // for LD_LIBRARY_PATH; "" leaves it as it is
    std::string reason;        // the line before the message on standard error
  } cases[] = {
      {EXID_WITHOUT_ARCHIVES, english, "", ""},
      {EXID_NL_WITHOUT_ARCHIVES, dutch, "", ""},
      {EXID, english, broken, "exid: " + broken + not_elf},
      {EXID_NL, dutch, broken, "exid-nl: " + broken + not_elf},
      {EXID, english, incomplete, "exid: " + incomplete + lacking},
      {EXID_NL, dutch, incomplete, "exid-nl: " + incomplete + lacking},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.library_path);
    run_options options = in_dir(dir.path);
    if (!c.library_path.empty()) options.env["LD_LIBRARY_PATH"] = c.library_path;
    run_result r = run_program(c.program, {"--archives"}, options);
    EXPECT_EQ(c.message, r.out);
    EXPECT_EQ(c.reason, r.err);
    EXPECT_EQ(1, r.exit_code);
    // With --json the message goes to standard error, wherever the option stands.
    run_result json = run_program(c.program, {"--archives", "--json"}, options);
    EXPECT_EQ("", json.out);
    EXPECT_EQ(c.reason + c.message, json.err);
    EXPECT_EQ(1, json.exit_code);
    // Without the option it is the same program.
    EXPECT_EQ(0, run_program(c.program, {}, options).exit_code);
  }
}

// The dynamic loader's record of the files it loads: libarchive only in a run with --archives.
TEST(Archives, LibraryIsLoadedOnlyForArchives) {
  scratch_dir dir;
  write_file(dir / "A.EXE", plain_exe("A.EXE").content);
  run_options options = in_dir(dir.path);
  options.env["LD_DEBUG"] = "files";
  for (const std::string* program : {&EXID, &EXID_NL}) {
    SCOPED_TRACE(*program);
    for (const bool archives : {false, true}) {
      std::vector<std::string> args = {"/D"};
      if (archives) args.push_back("--archives");
      run_result r = run_program(*program, args, options);
      EXPECT_EQ(0, r.exit_code);
      EXPECT_EQ(archives, r.err.find("file=libarchive.so.13") != std::string::npos) << r.err;
    }
  }
}

}  // namespace
