// Which names are archives, and which pattern extensions may name them.
#include "search/archive_walk.h"

#include <gtest/gtest.h>

#include "classify/categories.h"
#include "search/archive_names.h"

namespace {

TEST(ArchiveWalk, ArchiveEndingsInAnyLetterCase) {
  const struct {
    const char* name;
    bool archive;
  } cases[] = {
      {"DOOM.ZIP", true},     {"doom.zip", true},      {"X.LZH", true},     {"X.lha", true},
      {"X.7z", true},         {"X.RAR", true},         {"X.CAB", true},     {"CD.ISO", true},
      {"X.TAR", true},        {"X.TGZ", true},         {"X.Tar.Gz", true},  {"X.TAR.BZ2", true},
      {"X.tar.xz", true},     {".ZIP", true},          {"X.GZ", false},     {"X.BZ2", false},
      {"X.XZ", false},        {"ZIP", false},          {"X.ZIPX", false},   {"X.EXE", false},
      {"X.TAR.Z", false},     {"", false},             {"OLD.ARJ", true},   {"old.arc", true},
      {"X.Pak", true},        {"X.ZOO", true},         {"X.ARK", false},    {"X.ZO", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.archive, has_archive_ending(c.name));
  }
}

TEST(ArchiveWalk, PatternExtensionsThatCanMatchAnArchive) {
  const struct {
    const char* extension;
    bool accepted;
  } cases[] = {
      {".ZIP", true}, {".Z*", true}, {".?IP", true}, {".GZ", true},  {".BZ2", true},
      {".XZ", true},  {".7Z", true}, {".ISO", true}, {".TXT", false}, {".Z", false},
      {".DOC", false}, {".ARJ", true}, {".A?C", true}, {".P*", true}, {".ZOO", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(c.accepted, archive_extension_accepted(c.extension));
  }
}

TEST(ArchiveWalk, OnlySelfExtractorsOfFormatsReadAreOpened) {
  for (int id = 0; id < CATEGORY_COUNT; ++id) {
    SCOPED_TRACE(id);
    const bool readable = id == CAT_ARJ_SFX || id == CAT_ZIP_SFX || id == CAT_LHARC_SFX ||
                          id == CAT_PAK_SFX || id == CAT_ARC_SFX || id == CAT_ZOO_SFX ||
                          id == CAT_LHA_SFX || id == CAT_LARC_SFX;
    EXPECT_EQ(readable, readable_self_extractor(id));
  }
}

}  // namespace
