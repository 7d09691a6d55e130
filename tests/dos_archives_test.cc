// --archives on LZH, ARJ and ZOO archives read by EXID's own decoders: members listed as the
// same files loose, unreadable and damaged members warned of, self-extractors read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "classify/head_builder.h"
#include "dos/lzh_test_encoders.h"
#include "dos/zoo_test_encoder.h"
#include "e2e_support.h"
#include "sfx_fixtures.h"

namespace {

byte_vector as_bytes(const std::string& s) { return byte_vector(s.begin(), s.end()); }
std::string as_string(const byte_vector& b) { return std::string(b.begin(), b.end()); }
std::string heading(const std::string& prefix) { return "\nDirectory: " + prefix + "\n"; }

// Runs Debian's arj in `dir`; fails the test when it fails.
void run_arj(const std::string& dir, const std::vector<std::string>& args) {
  run_result r = run_program(find_host_program("arj"), args, in_dir(dir));
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
}

// An ARJ archive `name` in `dir` of `files` (lying there loose), packed with `method`.
std::string arj_of(const std::string& dir, const std::vector<archive_member>& files, const std::string& method) {
  std::vector<std::string> args = {"a", "-y", method, "SET.ARJ"};
  for (const archive_member& f : files) args.push_back(f.name);
  run_arj(dir, args);
  const std::string archive = read_file(dir + "/SET.ARJ");
  std::remove((dir + "/SET.ARJ").c_str());
  return archive;
}

// A level 0 LZH archive of `files`, each packed with `id` by the test encoders.
std::string lzh_of(const std::vector<archive_member>& files, const std::string& id) {
  byte_vector archive;
  for (const archive_member& f : files) {
    const byte_vector data = as_bytes(f.content);
    const byte_vector packed = id == "-lh1-" ? encode_lh1(data) : id == "-lzs-" ? encode_lzs(data) : encode_lz5(data);
    const byte_vector member = lzh_level0_member(id, f.name, data, packed);
    archive.insert(archive.end(), member.begin(), member.end());
  }
  archive.push_back(0);
  return as_string(archive);
}

std::string zoo_of(const std::vector<archive_member>& files) {
  std::vector<zoo_entry> entries;
  for (std::size_t i = 0; i < files.size(); ++i) {
    zoo_entry entry;
    entry.name = files[i].name;
    entry.data = as_bytes(files[i].content);
    // Every third member stored, the others LZW-packed.
    entry.method = i % 3 == 2 ? 0 : 1;
    entry.packed = entry.method == 0 ? entry.data : encode_zoo_lzw(entry.data);
    entries.push_back(entry);
  }
  return as_string(zoo_archive(entries));
}

TEST(DosArchives, EveryFormatGivesTheLinesOfTheLooseFiles) {
  const std::vector<archive_member> files = example_files();
  ASSERT_GT(files.size(), 30u);
  scratch_dir loose;
  for (const archive_member& f : files) write_file(loose / f.name, f.content);
  const struct {
    const char* name;
    std::string archive;
  } archives[] = {
      {"SET.ARJ", arj_of(loose.path, files, "-m1")}, {"FAST.ARJ", arj_of(loose.path, files, "-m4")},
      {"STORED.ARJ", arj_of(loose.path, files, "-m0")}, {"LHARC.LZH", lzh_of(files, "-lh1-")},
      {"LARC.LZH", lzh_of(files, "-lzs-")},          {"LARC5.LZH", lzh_of(files, "-lz5-")},
      {"SET.ZOO", zoo_of(files)},
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/A"}}) {
    const std::string listing = loose_listing(loose.path, args);
    for (const auto& a : archives) {
      SCOPED_TRACE(std::string(a.name) + testing::PrintToString(args));
      expect_listed_as_loose(listing, args, a.name, a.archive);
    }
  }
}

// Programs whose report lines the tests spell out.
std::string plain_exe() {
  head_builder file = exe(4000);
  file.put(0x200, "\xB8\x00\x4C\xCD\x21");
  return file.str();
}
std::string plain_com() { return com(1200).str(); }
const std::string PLAIN_COM = "    1200    -   is a normal (or self-extracting) COMmand file\n";

TEST(DosArchives, UnreadableAndDamagedMembersAreWarnedOfAndTheWalkGoesOn) {
  scratch_dir dir;
  write_file(dir / "LOCKED.EXE", plain_exe());
  write_file(dir / "GOOD.COM", plain_com());
  run_arj(dir.path, {"a", "-y", "-gsecret", "E.ARJ", "LOCKED.EXE"});
  run_arj(dir.path, {"a", "-y", "E.ARJ", "GOOD.COM"});
  std::remove((dir / "LOCKED.EXE").c_str());
  std::remove((dir / "GOOD.COM").c_str());
  // CUT.EXE's -lh1- stream stops after 8 bytes, long before its head is made.
  const byte_vector data = as_bytes(plain_exe());
  byte_vector packed = encode_lh1(data);
  packed.resize(8);
  byte_vector lzh = lzh_level0_member("-lh1-", "CUT.EXE", data, packed);
  const byte_vector good = lzh_level0_member("-lh1-", "GOOD.COM", as_bytes(plain_com()), encode_lh1(as_bytes(plain_com())));
  lzh.insert(lzh.end(), good.begin(), good.end());
  lzh.push_back(0);
  write_file(dir / "D.LZH", as_string(lzh));
  run_result r = run_program(EXID, {"--archives"}, in_dir(dir.path));
  EXPECT_EQ(ENGLISH_BANNER + heading("D.LZH\\") + "GOOD     COM" + PLAIN_COM + "\n" + heading("E.ARJ\\").substr(1) +
                "GOOD     COM" + PLAIN_COM,
            r.out.substr(0, r.out.find("\nTotal: ")));
  EXPECT_EQ("exid: D.LZH/CUT.EXE: damaged member\nexid: E.ARJ/LOCKED.EXE: encrypted member\n", r.err);
  EXPECT_EQ(0, r.exit_code);
}

TEST(DosArchives, SelfExtractorsAreReadWithTheSelfExtractorTests) {
  const std::vector<archive_member> members = {{"INSTALL.EXE", plain_exe()}, {"GO.COM", plain_com()}};
  scratch_dir packing;
  for (const archive_member& m : members) write_file(packing / m.name, m.content);
  const struct {
    const char* name;
    std::string stub;
    std::string archive;
  } cases[] = {
      {"ARJSFX.EXE", dos_stub({{0x40, "aRJsfX"}}, 0x2000), arj_of(packing.path, members, "-m2")},
      {"LHSFX.EXE", dos_stub({{0x40, "LHarc's SFX"}}, 0x600), lzh_of(members, "-lh1-")},
      {"ZOOSFX.EXE", dos_stub({{0x40, "Sez"}}, 0x400), zoo_of(members)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    write_file(dir / c.name, c.stub + c.archive);
    run_result r = run_program(EXID, {"/A", "--archives"}, in_dir(dir.path));
    EXPECT_NE(std::string::npos,
              r.out.find(heading(std::string(c.name) + "\\") + "INSTALL  EXE    4000    -   is a normal EXEcute file\n" +
                         "GO       COM    1200    -   is a normal COMmand file\n"))
        << r.out;
    EXPECT_EQ("", r.err);
    // Without the self-extractor tests the file is a program like any other.
    r = run_program(EXID, {"--archives"}, in_dir(dir.path));
    EXPECT_EQ(std::string::npos, r.out.find(heading(std::string(c.name) + "\\"))) << r.out;
  }
}

}  // namespace
