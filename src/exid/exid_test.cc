// Tests of the library through its header alone: bytes and files, the scan, its filters and
// its stop, failures, and many threads at once.
#include "exid/exid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "scratch_files.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> content_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fields of a verdict that do not depend on where the file lies.
std::string facts(const exid::verdict& v) {
  std::string out = std::to_string(static_cast<int>(v.result)) + "|" + v.kind + "|" +
                    std::to_string(v.category) + "|" + v.category_identifier + "|" +
                    std::to_string(v.code) + "|" + v.version.value_or("-") + "|" +
                    std::to_string(v.size) + "|" +
                    (v.header_size ? std::to_string(*v.header_size) : "-") + "|" +
                    (v.size_difference ? std::to_string(*v.size_difference) : "-") + "|" +
                    v.new_header.value_or("-") + "|" + v.pe_machine.value_or("-") + "|" +
                    (v.pe_bits ? std::to_string(*v.pe_bits) : "-") + "|" +
                    v.pe_subsystem.value_or("-") + "|" +
                    (v.pe_subsystem_number ? std::to_string(*v.pe_subsystem_number) : "-") + "|" +
                    (v.sfx_checked ? "sfx" : "-") + "|" + v.description;
  return out;
}

// Every verdict of a recursive scan of the example tree, in order.
std::vector<exid::verdict> scan_example_tree(exid::options run) {
  run.recurse = true;
  std::vector<exid::verdict> all;
  const exid::scan_end end = exid::scan({std::string(EXID_EXAMPLE_TREE) + "/"}, run,
                                        [&](const exid::verdict& v) {
                                          all.push_back(v);
                                          return true;
                                        });
  EXPECT_FALSE(end.stopped);
  EXPECT_EQ(0, end.error_number);
  return all;
}

TEST(ExidScan, HandsOverWhatExaminingEachFileFinds) {
  for (bool sfx : {false, true}) {
    SCOPED_TRACE(sfx ? "self-extractor tests" : "without them");
    exid::options run;
    run.check_sfx = sfx;
    const std::vector<exid::verdict> scanned = scan_example_tree(run);
    ASSERT_GT(scanned.size(), 20u);
    std::set<std::string> identifiers;
    for (const exid::verdict& v : scanned) {
      SCOPED_TRACE(v.path);
      ASSERT_EQ(exid::outcome::classified, v.result);
      identifiers.insert(v.category_identifier);
      EXPECT_EQ(facts(v), facts(exid::examine_file(v.path_bytes, run)));
      const std::string name = fs::path(v.path_bytes).filename().string();
      const exid::verdict from_bytes = exid::examine_bytes(content_of(v.path_bytes), run, name);
      EXPECT_EQ(facts(v), facts(from_bytes));
      EXPECT_EQ(name, from_bytes.path_bytes);
    }
    // The tree holds files of many categories, not one category many times.
    EXPECT_GT(identifiers.size(), 10u);
  }
}

// Every field of a verdict, where the file lies included.
std::string all_fields(const exid::verdict& v) {
  std::string out = facts(v) + "|" + v.path + "|" + v.path_bytes + "|" + v.path_hex.value_or("-") +
                    "|" + v.member.value_or("-");
  for (const std::string& archive : v.archives) out += "|" + archive;
  return out + "|" + std::to_string(v.error_number) + v.error_text;
}

// A caller that swaps each verdict with one it is done with gets the scan's storage back
// filled again: the verdicts are those a caller that copies them gets, no field of one left
// in the next (the report's records, members of archives among them, are checked for the
// same beside the JSON writer).
TEST(ExidScan, VerdictsSwappedBackAreFilledWhole) {
  for (bool sfx : {false, true}) {
    SCOPED_TRACE(sfx ? "self-extractor tests" : "without them");
    exid::options run;
    run.check_sfx = sfx;
    std::vector<std::string> copied;
    for (const exid::verdict& v : scan_example_tree(run)) copied.push_back(all_fields(v));
    run.recurse = true;
    std::vector<std::string> swapped;
    exid::verdict done;
    exid::scan({std::string(EXID_EXAMPLE_TREE) + "/"}, run, [&](exid::verdict&& v) {
      swapped.push_back(all_fields(v));
      std::swap(v, done);
      return true;
    });
    EXPECT_EQ(copied, swapped);
  }
}

TEST(ExidScan, CallbackStopsTheScan) {
  exid::options run;
  run.recurse = true;
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    run.jobs = jobs;
    int calls = 0;
    const exid::scan_end end = exid::scan({std::string(EXID_EXAMPLE_TREE) + "/"}, run,
                                          [&](const exid::verdict&) { return ++calls < 3; });
    EXPECT_TRUE(end.stopped);
    EXPECT_EQ(3, calls);
  }
}

TEST(ExidScan, FiltersByCategoryAndSize) {
  const std::vector<exid::verdict> all = scan_example_tree({});
  exid::options only_normal;
  only_normal.categories = {10};  // normal
  exid::options with_overlay;
  with_overlay.overlay = exid::overlay_filter::with_overlay;
  exid::options without_overlay;
  without_overlay.overlay = exid::overlay_filter::without_overlay;
  const struct {
    const char* what;
    const exid::options& run;
    bool (*kept)(const exid::verdict&);
  } cases[] = {
      {"category", only_normal, [](const exid::verdict& v) { return v.category == 10; }},
      {"size differs", with_overlay,
       [](const exid::verdict& v) { return v.size_difference.value_or(0) != 0; }},
      {"size matches", without_overlay,
       [](const exid::verdict& v) { return v.size_difference.value_or(0) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected, got;
    for (const exid::verdict& v : all) {
      if (c.kept(v)) expected.push_back(v.path_bytes);
    }
    for (const exid::verdict& v : scan_example_tree(c.run)) got.push_back(v.path_bytes);
    EXPECT_FALSE(expected.empty());
    EXPECT_LT(expected.size(), all.size());
    EXPECT_EQ(expected, got);
  }
}

TEST(ExidScan, RefusesATargetThatCanMatchNoProgram) {
  int calls = 0;
  const exid::scan_end end = exid::scan({std::string(EXID_EXAMPLE_TREE) + "/", "*.TXT"}, {},
                                        [&](const exid::verdict&) { return ++calls, true; });
  EXPECT_EQ(EINVAL, end.error_number);
  EXPECT_NE(std::string::npos, end.error_text.find("*.TXT"));
  EXPECT_EQ(0, calls);
}

TEST(ExidScan, HandsOverAFileThatCannotBeRead) {
  scratch_dir dir;
  write_file(dir / "GOOD.COM", std::string(200, '\x90'));
  write_file(dir / "LOCKED.EXE", "MZ", 0000);
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::map<std::string, exid::verdict> seen;
  exid::scan({dir.path + "/"}, {}, [&](const exid::verdict& v) {
    seen.emplace(fs::path(v.path_bytes).filename().string(), v);
    return true;
  });
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(exid::outcome::classified, seen["GOOD.COM"].result);
  EXPECT_EQ(exid::outcome::failed, seen["LOCKED.EXE"].result);
  EXPECT_EQ(EACCES, seen["LOCKED.EXE"].error_number);
}

TEST(ExidExamine, FailsOnWhatIsNoRegularFile) {
  scratch_dir dir;
  make_dir(dir / "SUB.EXE");
  make_fifo(dir / "PIPE.EXE");
  const struct {
    std::string path;
    int error_number;
  } cases[] = {
      {dir / "SUB.EXE", EISDIR},
      {dir / "SUB.EXE/", EISDIR},
      {dir / "PIPE.EXE", EINVAL},
      {dir / "MISSING.EXE", ENOENT},
      {dir / "NONE/X.EXE", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const exid::verdict v = exid::examine_file(c.path, {});
    EXPECT_EQ(exid::outcome::failed, v.result);
    EXPECT_EQ(c.error_number, v.error_number);
    EXPECT_FALSE(v.error_text.empty());
    EXPECT_EQ(c.path, v.path_bytes);
  }
}

TEST(ExidExamine, NameDecidesTheClassifier) {
  const std::vector<std::uint8_t> mz = {'M', 'Z', 0x10, 0x00, 0x01, 0x00};
  const std::vector<std::uint8_t> nops(100, 0x90);
  exid::options all_names;
  all_names.all_names = true;
  const struct {
    const char* what;
    const std::vector<std::uint8_t>& data;
    const char* name;
    const exid::options& run;
    exid::outcome result;
    const char* kind;
  } cases[] = {
      {"MZ without a name", mz, "", {}, exid::outcome::classified, "exe"},
      {"other bytes without a name", nops, "", {}, exid::outcome::classified, "com"},
      {"MZ named COM", mz, "A.COM", {}, exid::outcome::classified, "com"},
      {"other name", mz, "A.BIN", {}, exid::outcome::not_program, ""},
      {"other name, --all-names", mz, "A.BIN", all_names, exid::outcome::classified, "exe"},
      {"other name, no MZ", nops, "A.BIN", all_names, exid::outcome::not_program, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const exid::verdict v = exid::examine_bytes(c.data, c.run, c.name);
    EXPECT_EQ(c.result, v.result);
    EXPECT_EQ(c.kind, v.kind);
  }
  const exid::verdict misnamed = exid::examine_bytes(mz, {}, "A.COM");
  EXPECT_EQ("misnamed", misnamed.category_identifier);
}

TEST(ExidExamine, EmptyAndCutData) {
  const exid::verdict empty = exid::examine_bytes({}, {});
  EXPECT_EQ(exid::outcome::classified, empty.result);
  EXPECT_EQ("com", empty.kind);
  EXPECT_EQ(0u, empty.size);
  // The first bytes and the whole length: the size facts are the length's.
  std::vector<std::uint8_t> head(0x40, 0);
  head[0] = 'M', head[1] = 'Z', head[2] = 0x00, head[3] = 0x00, head[4] = 0x02, head[8] = 0x02;
  const exid::verdict cut = exid::examine_bytes(head, {}, "BIG.EXE", 5000);
  EXPECT_EQ(5000u, cut.size);
  ASSERT_TRUE(cut.header_size.has_value());
  EXPECT_EQ(1024u, *cut.header_size);
  EXPECT_EQ(5000 - 1024, cut.size_difference.value_or(0));
  // A length shorter than the data given cuts the data.
  EXPECT_EQ(2u, exid::examine_bytes(head, {}, "TWO.EXE", 2).size);
}

TEST(ExidExamine, ManyThreadsAtOnce) {
  exid::options run;
  run.check_sfx = true;
  std::vector<std::pair<std::vector<std::uint8_t>, std::string>> files;
  std::vector<std::string> expected;
  for (const exid::verdict& v : scan_example_tree(run)) {
    files.emplace_back(content_of(v.path_bytes), v.path_bytes);
    expected.push_back(facts(v));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          const exid::verdict v = t % 2 == 0
                                      ? exid::examine_file(files[i].second, run)
                                      : exid::examine_bytes(files[i].first, run,
                                                            fs::path(files[i].second).filename().string());
          if (facts(v) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(mismatches.size(), 0), mismatches);
}

TEST(ExidCategories, EveryIdOnceWithBothTexts) {
  const std::vector<exid::category> all = exid::categories();
  ASSERT_FALSE(all.empty());
  std::set<std::string> identifiers;
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].identifier);
    EXPECT_EQ(static_cast<int>(i), all[i].id);
    EXPECT_TRUE(identifiers.insert(all[i].identifier).second);
    EXPECT_FALSE(all[i].group.empty());
    EXPECT_EQ(std::string::npos, all[i].english.find('%'));
    EXPECT_EQ(std::string::npos, all[i].dutch.find('%'));
  }
  EXPECT_EQ("pklite", all[1].identifier);
  EXPECT_EQ("PKlite file, version 1.xx", all[1].english);
  EXPECT_NE(all[1].english, all[1].dutch);
}

}  // namespace
