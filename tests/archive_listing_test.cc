// Archive listing under /V end to end: the real archivers, and recording stand-ins on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sfx_fixtures.h"

namespace {

// The report line of a shown file. `announced` is the size its MZ header gives
// (pass the file size for a COM file); `text` is the category text.
std::string report_line(const build_texts& b, const std::string& name, std::size_t size,
                        std::size_t announced, const std::string& text) {
  std::size_t dot = name.rfind('.');
  std::string base = name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  char columns[64];
  std::snprintf(columns, sizeof columns, "%-8s %-3s  %6zu", base.c_str(), extension.c_str(), size);
  char difference[32] = "    -   ";
  if (size != announced)
    std::snprintf(difference, sizeof difference, " %6zu ",
                  size > announced ? size - announced : announced - size);
  return std::string(columns) + difference + b.is_a + text;
}

// The summary of a run in which every counted file is a self-extracting archive.
std::string totals(const build_texts& b, int files, int overlays) {
  return "\n" + b.total + ": " + std::to_string(files) + " " + b.files_and + " 0 sub-dir's  (OVR " +
         std::to_string(overlays) + ")\n" + b.normal +
         " 0  Misnamed 0  Password 0  Windows 0  Exepack 0  Pack 0  " + b.other + " " +
         std::to_string(files) + "\nDiet 0  Ice 0  LZexe 0  Pklite 0  sCrnch 0  Shrink 0  Tinyprog 0\n";
}

bool names_member(std::string listing, std::string member) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  return lower(listing).find(lower(member)) != std::string::npos;
}

// What a host archiver prints for `argument` and `path`, run in `cwd` as EXID would run it.
run_result host_listing(const std::string& tool, const std::string& argument,
                        const std::string& path, const std::string& cwd) {
  std::string program = find_host_program(tool);
  if (program.empty()) ADD_FAILURE() << tool << " is not on PATH: apt-get install arj unzip lhasa arc";
  return run_program(program.empty() ? "/nonexistent/" + tool : program, {argument, path},
                     in_dir(cwd));
}

// A self-extracting fixture in a tree, with the host archiver that lists it.
struct real_sfx {
  const char* name;
  sfx_kind kind;
  const char* text;  // category text, the same in both builds
  const char* tool;
  const char* argument;
};

// In the byte order of their names, the order in which the scan meets them.
const real_sfx REAL_TREE[] = {
    {"ARCSFX.EXE", SFX_ARC, "ARC-execute file\n", "arc", "l"},
    {"ARJSFX.EXE", SFX_ARJ, "ARJ-execute file\n", "arj", "l"},
    {"LHARCSFX.COM", SFX_LHARC_COM, "LHARC-com file\n", "lha", "l"},
    {"LHASFX.EXE", SFX_LHA, "LH(a)-execute file\n", "lha", "l"},
    {"PAKSFX.EXE", SFX_PAK, "PAK-execute file\n", "arc", "l"},
    {"ZIPSFX.EXE", SFX_ZIP, "ZIP-execute file\n", "unzip", "-v"},
};

void write_real_tree(const std::string& dir) {
  for (const real_sfx& f : REAL_TREE) write_file(dir + "/" + f.name, sfx_file(f.kind));
}

// The report lines of REAL_TREE, each followed by its archiver's listing and
// one line end when `listed`; the archivers' standard error goes to `err`.
std::string real_tree_lines(const build_texts& b, const std::string& dir, bool listed,
                            std::string* err = nullptr) {
  std::string out;
  for (const real_sfx& f : REAL_TREE) {
    std::size_t size = sfx_file(f.kind).size();
    bool is_com = f.kind == SFX_LHARC_COM;
    out += report_line(b, f.name, size, is_com ? size : SFX_STUB_SIZE, f.text);
    if (!listed) continue;
    run_result listing = host_listing(f.tool, f.argument, f.name, dir);
    for (const archive_member& m : archive_members())
      EXPECT_TRUE(names_member(listing.out, m.name)) << f.tool << " on " << f.name << ":\n"
                                                     << listing.out << listing.err;
    out += listing.out + "\n";
    if (err != nullptr) *err += listing.err;
  }
  return out;
}

std::string real_tree_output(const build_texts& b, const std::string& dir, bool listed,
                             std::string* err = nullptr) {
  return b.banner + b.heading_current + real_tree_lines(b, dir, listed, err) +
         totals(b, static_cast<int>(std::size(REAL_TREE)), static_cast<int>(std::size(REAL_TREE)) - 1);
}

TEST(SfxFixtures, HostArchiversListEveryMember) {
  scratch_dir dir;
  write_real_tree(dir.path);
  for (const real_sfx& f : REAL_TREE) {
    SCOPED_TRACE(f.name);
    run_result listing = host_listing(f.tool, f.argument, f.name, dir.path);
    for (const archive_member& m : archive_members())
      EXPECT_TRUE(names_member(listing.out, m.name)) << listing.out << listing.err;
  }
}

TEST(SfxFixtures, ZipOffsetsAccountForTheStub) {
  scratch_dir dir;
  write_file(dir / "ZIPSFX.EXE", sfx_file(SFX_ZIP));
  run_result test = run_program(find_host_program("unzip"), {"-tq", "ZIPSFX.EXE"}, in_dir(dir.path));
  EXPECT_EQ(0, test.exit_code) << test.out << test.err;
}

TEST(RealArchivers, EachArchiveListedAfterItsReportLine) {
  scratch_dir dir;
  write_real_tree(dir.path);
  for (const build_texts* b : {&english_texts(), &dutch_texts()}) {
    SCOPED_TRACE(b->program);
    std::string expected_err;
    std::string expected = real_tree_output(*b, dir.path, true, &expected_err);
    run_result r = run_program(b->program, {"/V"}, in_dir(dir.path));
    EXPECT_EQ(expected, r.out);
    EXPECT_EQ(expected_err, r.err);
    EXPECT_EQ(0, r.exit_code);
  }
}

TEST(RealArchivers, ReportLineComesFirstInARedirectedFile) {
  scratch_dir dir, out;
  write_real_tree(dir.path);
  run_result r = run_program("/bin/sh", {"-c", "exec \"$0\" /V > \"$1\"", EXID, out / "listing"},
                             in_dir(dir.path));
  EXPECT_EQ("", r.out);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(real_tree_output(english_texts(), dir.path, true), read_file(out / "listing"));
}

TEST(RealArchivers, AbsentArchiversLeaveTheOutputAsWithoutListing) {
  scratch_dir dir, empty_path;
  write_real_tree(dir.path);
  run_options options = in_dir(dir.path);
  options.env["PATH"] = empty_path.path;
  for (const build_texts* b : {&english_texts(), &dutch_texts()}) {
    SCOPED_TRACE(b->program);
    std::string expected = real_tree_output(*b, dir.path, false);
    run_result with_view = run_program(b->program, {"/V"}, options);
    run_result without = run_program(b->program, {"/A"}, options);
    EXPECT_EQ(expected, with_view.out);
    EXPECT_EQ(without.out, with_view.out);
    EXPECT_EQ("", with_view.err);
    EXPECT_EQ(0, with_view.exit_code);
  }
}

TEST(RealArchivers, PathBeginningWithDashReachesTheArchiverBehindDotSlash) {
  scratch_dir dir;
  write_file(dir / "-ARJ.EXE", sfx_file(SFX_ARJ));
  run_result listing = host_listing("arj", "l", "./-ARJ.EXE", dir.path);
  ASSERT_NE(std::string::npos, listing.out.find("./-ARJ.EXE")) << listing.out;
  std::size_t size = sfx_file(SFX_ARJ).size();
  run_result r = run_program(EXID, {"/V"}, in_dir(dir.path));
  EXPECT_EQ(english_texts().banner + english_texts().heading_current +
                report_line(english_texts(), "-ARJ.EXE", size, SFX_STUB_SIZE, "ARJ-execute file\n") +
                listing.out + "\n" + totals(english_texts(), 1, 1),
            r.out);
  EXPECT_EQ(listing.err, r.err);
}

// A DOS ARJ.EXE earlier on PATH cannot run here: it is passed over for Debian's arj.
TEST(RealArchivers, DosProgramEarlierOnPathGivesWayToTheHostArchiver) {
  scratch_dir dir, dos_bin;
  write_file(dir / "ARJSFX.EXE", sfx_file(SFX_ARJ));
  write_file(dos_bin / "ARJ.EXE", sfx_file(SFX_ARJ), 0755);
  run_result listing = host_listing("arj", "l", "ARJSFX.EXE", dir.path);
  std::size_t size = sfx_file(SFX_ARJ).size();
  run_options options = in_dir(dir.path);
  const char* path = std::getenv("PATH");
  options.env["PATH"] = dos_bin.path + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  run_result r = run_program(EXID, {"/V"}, options);
  EXPECT_EQ(english_texts().banner + english_texts().heading_current +
                report_line(english_texts(), "ARJSFX.EXE", size, SFX_STUB_SIZE, "ARJ-execute file\n") +
                listing.out + "\n" + totals(english_texts(), 1, 1),
            r.out);
  EXPECT_EQ(0, r.exit_code);
}

// --- Recording stand-ins ------------------------------------------------------

// Writes an executable stand-in at `path` that prints one line, its own file
// name and its arguments, appends the same line to `log`, runs `extra` and
// exits with 7. It uses shell built-ins only, so PATH may hold nothing else.
void write_recorder(const std::string& path, const std::string& log,
                    const std::string& extra = "") {
  write_file(path, "#!/bin/sh\nline=\"${0##*/} $*\"\nprintf '%s\\n' \"$line\"\nprintf '%s\\n' "
                   "\"$line\" >> '" + log + "'\n" + extra + "\nexit 7\n");
  chmod(path.c_str(), 0755);
}

// Lines of a stand-in log; none when nothing ran.
std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::string text = read_file(log), line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

// A crafted head of a self-extracting category: the signature alone, no archive.
struct crafted_sfx {
  std::string name;
  std::string head;
  const char* text;
  const char* with_exe_presence;  // stand-in and argument run when PKUNZIP.EXE, LHA.EXE exist
  const char* with_com_only;      // the same when only PKUNZIP.COM and LHA.COM exist
};

std::vector<crafted_sfx> crafted_tree() {
  std::string scrnch_com(0x100, '\0');
  scrnch_com.replace(0, 5, "\xEB\x13\x73\x43\x68");
  std::vector<crafted_sfx> tree = {
      {"ARC.EXE", dos_stub({{0x40, "PKWARE"}, {0x60, "PKARC"}}), "ARC-execute file\n", "PAK l",
       "PAK l"},
      {"ARJ.EXE", dos_stub({{0x40, "aRJsfX"}}), "ARJ-execute file\n", "ARJ l", "ARJ l"},
      {"DWC.EXE", dos_stub({{0x40, "DWC -"}}), "DWC-execute file\n", nullptr, nullptr},
      {"HYPER.EXE", dos_stub({{0x40, "Hyper"}}), "Hyper-execute file\n", "HYPER -v", "HYPER -v"},
      {"LARC.COM", com_stub("LARC's SFX"), "LARC-com file\n", "LHARC l", "LHARC l"},
      {"LARC.EXE", dos_stub({{0x40, "LARC"}}), "LARC-execute file\n", "LHARC l", "LHARC l"},
      {"LHA.EXE", dos_stub({{0x24, "LHa's SFX"}}), "LH(a)-execute file\n", "LHA.EXE l",
       "LHARC l"},
      {"LHARC.COM", com_stub("LHarc's SFX"), "LHARC-com file\n", "LHARC l", "LHARC l"},
      {"LHARC.EXE", dos_stub({{0x24, "LH's SFX"}}), "LHARC-execute file\n", "LHARC l", "LHARC l"},
      {"PAK.EXE", dos_stub({{0x40, "NoGate"}}), "PAK-execute file\n", "PAK l", "PAK l"},
      {"SCRNCH.COM", scrnch_com, "SCRNCH-self-extracting (text) file\n", nullptr, nullptr},
      {"SCRNCH.EXE", dos_stub({{0x200, std::string("\xEB\x13\x73\x43", 4)}}, 0x400),
       "SCRNCH-self-extracting (text) file\n", nullptr, nullptr},
      {"ZIP.EXE", dos_stub({{0x40, "PKWARE"}}), "ZIP-execute file\n", "PKUNZIP.EXE -v", "PAK l"},
      {"ZOO.EXE", dos_stub({{0x40, "Sez"}}), "ZOO-execute file\n", nullptr, nullptr},
  };
  std::sort(tree.begin(), tree.end(), [](const crafted_sfx& a, const crafted_sfx& b) {
    return a.name < b.name;
  });
  return tree;
}

void write_crafted_tree(const std::string& dir) {
  for (const crafted_sfx& f : crafted_tree()) write_file(dir + "/" + f.name, f.head);
}

// Options that run in `cwd` with PATH set to `path`.
run_options with_path(const std::string& cwd, const std::string& path) {
  run_options options = in_dir(cwd);
  options.env["PATH"] = path;
  return options;
}

TEST(RecordingArchivers, EachCategoryRunsItsArchiverWithItsArgument) {
  scratch_dir tree, exe_tools, com_tools, logs;
  write_crafted_tree(tree.path);
  std::string log = logs / "log";
  for (const char* name : {"ARJ", "PAK", "LHARC", "HYPER", "PKUNZIP.EXE", "LHA.EXE"})
    write_recorder(exe_tools / name, log);
  for (const char* name : {"ARJ", "PAK", "LHARC", "HYPER", "PKUNZIP.COM", "LHA.COM"})
    write_recorder(com_tools / name, log);
  for (bool exe_presence : {true, false}) {
    for (const build_texts* b : {&english_texts(), &dutch_texts()}) {
      SCOPED_TRACE(b->program + (exe_presence ? " with PKUNZIP.EXE, LHA.EXE" : " with .COM only"));
      std::string expected = b->banner + b->heading_current;
      std::vector<std::string> expected_log;
      for (const crafted_sfx& f : crafted_tree()) {
        expected += report_line(*b, f.name, f.head.size(), f.head.size(), f.text);
        const char* run = exe_presence ? f.with_exe_presence : f.with_com_only;
        if (run == nullptr) continue;
        expected_log.push_back(std::string(run) + " " + f.name);
        expected += expected_log.back() + "\n\n";
      }
      expected += totals(*b, static_cast<int>(crafted_tree().size()), 0);
      std::remove(log.c_str());
      run_result r = run_program(b->program, {"/V"},
                                 with_path(tree.path, (exe_presence ? exe_tools : com_tools).path));
      EXPECT_EQ(expected, r.out);
      EXPECT_EQ(expected_log, log_lines(log));
      EXPECT_EQ(0, r.exit_code);
    }
  }
}

TEST(RecordingArchivers, NothingRunsWithoutViewOrInBatchMode) {
  scratch_dir tree, tools, logs;
  write_crafted_tree(tree.path);
  std::string log = logs / "log";
  for (const char* name : {"ARJ", "PAK", "LHARC", "HYPER", "PKUNZIP.EXE", "LHA.EXE", "arj",
                           "unzip", "lha", "arc"})
    write_recorder(tools / name, log);
  const struct {
    std::vector<std::string> args;
    int exit_code;
    bool archivers_ran;
  } cases[] = {
      {{"/V"}, 0, true},  // the stand-ins are found at all
      {{}, 0, false},
      {{"/A"}, 0, false},
      {{"/O"}, 0, false},
      {{"/B", "/V"}, 7, false},  // ARC.EXE, met first, ends the run: CAT_ARC_SFX + 1
      {{"/V", "/B"}, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::remove(log.c_str());
    run_result r = run_program(EXID, c.args, with_path(tree.path, tools.path));
    EXPECT_EQ(c.archivers_ran, !log_lines(log).empty());
    EXPECT_EQ(c.exit_code, r.exit_code);
    if (c.exit_code == 7) {
      EXPECT_EQ("", r.out);
    }
  }
}

TEST(RecordingArchivers, FilesNotShownAreNeverListed) {
  scratch_dir tree, tools, logs;
  std::string log = logs / "log";
  for (const char* name : {"PKUNZIP.EXE", "LHARC"}) write_recorder(tools / name, log);
  write_file(tree / "EXACT.EXE", dos_stub({{0x40, "PKWARE"}}));  // its header announces it all
  write_file(tree / "LHARC.COM", com_stub("LHarc's SFX"));
  write_file(tree / "OVERLAY.EXE", dos_stub({{0x40, "PKWARE"}}) + std::string(100, 'x'));
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> listed;
  } cases[] = {
      {{"/V"}, {"PKUNZIP.EXE -v EXACT.EXE", "LHARC l LHARC.COM", "PKUNZIP.EXE -v OVERLAY.EXE"}},
      {{"/V", "/N"}, {}},
      {{"/V", "/RO"}, {"PKUNZIP.EXE -v OVERLAY.EXE"}},
      {{"/V", "/RN"}, {"PKUNZIP.EXE -v EXACT.EXE", "LHARC l LHARC.COM"}},
      {{"/V", "/T", "/N"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::remove(log.c_str());
    run_program(EXID, c.args, with_path(tree.path, tools.path));
    EXPECT_EQ(c.listed, log_lines(log));
  }
}

TEST(RecordingArchivers, PresenceTestIsMadeForEveryFile) {
  // The first LHA and the first ZIP file each find no .EXE and run the
  // fallback, which puts the .EXE in place; the second file must see it.
  scratch_dir tree, tools, staged, logs;
  std::string log = logs / "log";
  write_recorder(staged / "PKUNZIP.EXE", log);
  write_recorder(staged / "LHA.EXE", log);
  write_recorder(tools / "PAK", log,
                 "[ -e '" + staged / "PKUNZIP.EXE" + "' ] && /bin/mv '" + staged / "PKUNZIP.EXE" +
                     "' '" + tools / "PKUNZIP.EXE'");
  write_recorder(tools / "LHARC", log,
                 "[ -e '" + staged / "LHA.EXE" + "' ] && /bin/mv '" + staged / "LHA.EXE" + "' '" +
                     tools / "LHA.EXE'");
  for (const char* name : {"LHA1.EXE", "LHA2.EXE"})
    write_file(tree / name, dos_stub({{0x24, "LHa's SFX"}}));
  for (const char* name : {"ZIP1.EXE", "ZIP2.EXE"})
    write_file(tree / name, dos_stub({{0x40, "PKWARE"}}));
  run_result r = run_program(EXID, {"/V"}, with_path(tree.path, tools.path));
  EXPECT_EQ((std::vector<std::string>{"LHARC l LHA1.EXE", "LHA.EXE l LHA2.EXE", "PAK l ZIP1.EXE",
                                      "PKUNZIP.EXE -v ZIP2.EXE"}),
            log_lines(log));
  EXPECT_EQ(0, r.exit_code);
}

TEST(RecordingArchivers, CurrentDirectoryIsSearchedOnlyAsAnEmptyPathElement) {
  scratch_dir cwd, tools, logs;
  std::string log = logs / "log";
  write_recorder(cwd / "arj", log);
  write_recorder(cwd / "PKUNZIP.EXE", log);
  write_recorder(tools / "PAK", log);
  write_file(cwd / "sfx/ARJ.EXE", dos_stub({{0x40, "aRJsfX"}}));
  write_file(cwd / "sfx/ZIP.EXE", dos_stub({{0x40, "PKWARE"}}));
  const struct {
    std::string path;
    std::vector<std::string> listed;
  } cases[] = {
      {tools.path, {"PAK l sfx/ZIP.EXE"}},
      {tools.path + ":", {"arj l sfx/ARJ.EXE", "PKUNZIP.EXE -v sfx/ZIP.EXE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    std::remove(log.c_str());
    run_result r = run_program(EXID, {"/V", "sfx"}, with_path(cwd.path, c.path));
    EXPECT_EQ(c.listed, log_lines(log));
    EXPECT_EQ(0, r.exit_code);
  }
}

}  // namespace
