// What each accepted command line leaves in the options.
#include "run/options.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "classify/category_sets.h"
#include "scratch_files.h"

namespace {

// The command line parsed last.
command_line parsed;

std::set<int> selected_ids() {
  std::set<int> ids;
  for (int id = 0; id < CATEGORY_COUNT; ++id) {
    if (parsed.run.selected[id]) ids.insert(id);
  }
  return ids;
}

std::set<int> all_ids() {
  return ids_where([](const category_facts&) { return true; });
}

std::vector<std::string> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "exid");
  parsed = parse_arguments(static_cast<int>(args.size()), args.data());
  return parsed.targets;
}

const std::set<int> COMPRESSORS = ids_of_group(GROUP_PACKER);
const std::set<int> SELF_EXTRACTORS = ids_of_group(GROUP_SELF_EXTRACTOR);

TEST(ParseArguments, SelectionByOption) {
  const struct {
    std::vector<const char*> args;
    std::set<int> selected;
  } cases[] = {
      {{}, all_ids()},
      {{"/A"}, all_ids()},
      {{"/B", "/D", "/RO", "/T", "/V"}, all_ids()},
      {{"/C"}, COMPRESSORS},
      {{"/c"}, COMPRESSORS},
      {{"/CC"}, {CAT_SCRNCH}},
      {{"/cd"}, {CAT_DIET, CAT_DIET_HACKED}},
      {{"/CE"}, {CAT_EXEPACK, CAT_PACK}},
      {{"/CI"}, {CAT_ICE}},
      {{"/CL"}, {CAT_LZEXE}},
      {{"/CP"}, {CAT_PKLITE, CAT_PKLITE_COMMERCIAL, CAT_PKLITE_HACKED}},
      {{"/CP", "/CP"}, {CAT_PKLITE, CAT_PKLITE_COMMERCIAL, CAT_PKLITE_HACKED}},
      {{"/CS"}, {CAT_SHRINK}},
      {{"/ct"}, {CAT_TINYPROG}},
      {{"/N"}, {CAT_NORMAL}},
      {{"/N", "/P"}, {CAT_NORMAL, CAT_PASSWORD}},
      {{"/O"}, SELF_EXTRACTORS},
      {{"/p"}, {CAT_PASSWORD}},
      {{"/W"}, {CAT_NEW_EXE}},
      {{"/W", "/CI", "/A"}, {CAT_NEW_EXE, CAT_ICE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    parse(c.args);
    EXPECT_EQ(c.selected, selected_ids());
  }
}

TEST(ParseArguments, FlagsByOption) {
  const struct {
    std::vector<const char*> args;
    int view, batch, recurse, sfx, filter, count_all;
  } cases[] = {
      {{}, 0, 0, 0, 0, OVERLAY_FILTER_OFF, 0},
      {{"/a"}, 0, 0, 0, 1, OVERLAY_FILTER_OFF, 0},
      {{"/B"}, 0, 1, 0, 1, OVERLAY_FILTER_OFF, 0},
      {{"/C", "/N", "/P", "/W"}, 0, 0, 0, 0, OVERLAY_FILTER_OFF, 0},
      {{"/d"}, 0, 0, 1, 0, OVERLAY_FILTER_OFF, 0},
      {{"/O"}, 0, 0, 0, 1, OVERLAY_FILTER_OFF, 0},
      {{"/ro"}, 0, 0, 0, 0, OVERLAY_FILTER_WITH, 0},
      {{"/RN"}, 0, 0, 0, 0, OVERLAY_FILTER_WITHOUT, 0},
      {{"/RO", "/RN"}, 0, 0, 0, 0, OVERLAY_FILTER_WITHOUT, 0},
      {{"/RN", "/RO"}, 0, 0, 0, 0, OVERLAY_FILTER_WITH, 0},
      {{"/T"}, 0, 0, 0, 0, OVERLAY_FILTER_OFF, 1},
      {{"/v"}, 1, 0, 0, 1, OVERLAY_FILTER_OFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    parse(c.args);
    EXPECT_EQ(c.view, parsed.run.view_contents);
    EXPECT_EQ(c.batch, parsed.run.batch_mode);
    EXPECT_EQ(c.recurse, parsed.run.recurse);
    EXPECT_EQ(c.sfx, parsed.run.check_sfx);
    EXPECT_EQ(c.filter, parsed.run.overlay_filter);
    EXPECT_EQ(c.count_all, parsed.run.count_all);
  }
}

TEST(ParseArguments, Targets) {
  using targets = std::vector<std::string>;
  scratch_dir dir;
  make_dirs(dir / "sub");
  const std::string absolute = dir.path + "/sub";
  const struct {
    std::vector<const char*> args;
    targets expected;
  } cases[] = {
      {{}, {""}},
      {{""}, {""}},
      {{"-"}, {"-"}},
      {{"/D", "sub\\*.exe", "/A"}, {"sub\\*.exe"}},
      {{"b", "/D", "a", "b"}, {"b", "a", "b"}},
      {{"--", "/D", "--", "--help", ""}, {"/D", "--", "--help", ""}},
      {{"/srv/games/*.EXE", "/srv/"}, {"/srv/games/*.EXE", "/srv/"}},
      {{absolute.c_str()}, {absolute}},
      {{"/tmp", "/TMP"}, {"/tmp", "/TMP"}},  // an existing directory in any letter case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(c.expected, parse(c.args));
  }
  parse({"/D", "x", "/A"});
  EXPECT_EQ(1, parsed.run.recurse);
  EXPECT_EQ(1, parsed.run.check_sfx);
}

TEST(ParseArguments, SlashArgumentsThatStayOptions) {
  // Under four characters, or without a second "/" and naming nothing at the root.
  for (const char* argument : {"/", "/D", "/CD", "/RO", "/ex", "/HELP", "/nosuchdir"}) {
    SCOPED_TRACE(argument);
    EXPECT_FALSE(is_host_path_target(argument));
  }
  for (const char* argument : {"/tmp", "/Tmp", "/tmp/", "/a/b", "/nosuchdir/", "/../x"}) {
    SCOPED_TRACE(argument);
    EXPECT_TRUE(is_host_path_target(argument));
  }
}

// What the long options of a test table saw, in order.
std::vector<std::string> applied;

const long_option TEST_OPTIONS[] = {
    {"flag", false, [](std::string_view value) { applied.push_back("flag:" + std::string(value)); }},
    {"jobs", true, [](std::string_view value) { applied.push_back("jobs:" + std::string(value)); }},
};

TEST(ParseLongOption, FlagsAndValuesByTable) {
  const struct {
    std::vector<const char*> args;
    std::size_t last_used;
    std::vector<std::string> applied;
  } cases[] = {
      {{"--flag"}, 0, {"flag:"}},
      {{"--jobs=4"}, 0, {"jobs:4"}},
      {{"--jobs=", "x"}, 0, {"jobs:"}},
      {{"--jobs", "8", "x"}, 1, {"jobs:8"}},
      {{"--jobs", "--flag"}, 1, {"jobs:--flag"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    applied.clear();
    EXPECT_EQ(c.last_used, parse_long_option(TEST_OPTIONS, c.args, 0));
    EXPECT_EQ(c.applied, applied);
  }
}

TEST(ParseLongOption, UnknownNamesMissingAndUnwantedValuesEndTheRun) {
  for (std::vector<const char*> args :
       {std::vector<const char*>{"--flags"}, {"--fla"}, {"--FLAG"}, {"--flag=1"}, {"--jobs"},
        {"---flag"}, {"--="}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EXIT(parse_long_option(TEST_OPTIONS, args, 0), testing::ExitedWithCode(1), "");
  }
}

}  // namespace
