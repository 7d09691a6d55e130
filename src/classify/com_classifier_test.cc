// The COM classifier: every step's hit and boundary, with and without the self-extractor tests.
#include "classify/com_classifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "classify/categories.h"
#include "classify/classify_fixtures.h"
#include "classify/needles.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view DIET_CODE = "\xAD\xAD\x8B\xE8\xB2\x10"sv;
constexpr std::string_view SCRNCH_CODE = "\xEB\x13\x73\x43"sv;

// A head of `size` bytes, as read from a longer file.
head_builder head(std::size_t size) { return head_builder().cut(size); }

TEST(ClassifyCom, EveryStep) {
  const struct {
    const char* what;
    head_builder head;
    std::uint8_t without_sfx;
    std::uint8_t with_sfx;
  } cases[] = {
      // An EXE header.
      {"empty file", head(0), CAT_NORMAL, CAT_NORMAL},
      {"single M", head(0).put(0, "M"), CAT_NORMAL, CAT_NORMAL},
      {"M, Z", head(0).put(0, "MZ"), CAT_MISNAMED, CAT_MISNAMED},
      {"M, Z in a full head", head(150).put(0, "MZ"), CAT_MISNAMED, CAT_MISNAMED},
      {"Z, M", head(150).put(0, "ZM"), CAT_NORMAL, CAT_NORMAL},
      {"M, then not Z", head(150).put(0, "MA"), CAT_NORMAL, CAT_NORMAL},
      {"MZ beats PKLITE", head(150).put(0, "MZ").put(0x40, "PKLITE"), CAT_MISNAMED, CAT_MISNAMED},
      // PKLITE's name anywhere, the commercial byte at 0x2D.
      {"PKlite, 0x11", head(150).put(0x60, "PKlite").put(0x2D, "\x11"), CAT_PKLITE_COMMERCIAL,
       CAT_PKLITE_COMMERCIAL},
      {"PKlite, 0x10", head(150).put(0x60, "PKlite").put(0x2D, "\x10"), CAT_PKLITE, CAT_PKLITE},
      {"PKLITE far on", head(600).put(0x240, "PKLITE"), CAT_PKLITE, CAT_PKLITE},
      {"PKLITE in a 0x2D-byte file", head(0x2D).put(0x10, "PKLITE"), CAT_PKLITE, CAT_PKLITE},
      {"PKLITE in a 0x2E-byte file, 0x11", head(0x2E).put(0x10, "PKLITE").put(0x2D, "\x11"),
       CAT_PKLITE_COMMERCIAL, CAT_PKLITE_COMMERCIAL},
      {"PKLITE cut by the end", head(0).put(0x40, "PKLITE").cut(0x45), CAT_NORMAL, CAT_NORMAL},
      {"PKLiTE", head(150).put(0x40, "PKLiTE"), CAT_NORMAL, CAT_NORMAL},
      {"PKLITE name beats the rewritten-header code",
       head(150).put(0x10, PKLITE_HACKED_COM_NEEDLE[0]).put(0x40, "PKLITE"), CAT_PKLITE,
       CAT_PKLITE},
      // Rewritten PKLITE code anywhere.
      {"PKLITE code", head(600).put(0x200, PKLITE_HACKED_COM_NEEDLE[0]), CAT_PKLITE_HACKED,
       CAT_PKLITE_HACKED},
      // "Decryptor" within 50.
      {"Decryptor at 49", head(150).put(49, "Decryptor"), CAT_PASSWORD, CAT_PASSWORD},
      {"Decryptor at 50", head(150).put(50, "Decryptor"), CAT_NORMAL, CAT_NORMAL},
      // Packer code at fixed offsets.
      {"DIET code at 0x1A", head(150).put(0x1A, DIET_CODE), CAT_DIET, CAT_DIET},
      {"DIET code, last byte not read", head(0).put(0x1A, DIET_CODE).cut(0x1F), CAT_NORMAL,
       CAT_NORMAL},
      {"DIET beats a later Out of memory",
       head(150).put(0x1A, DIET_CODE).put(0x30, "Out of memory"), CAT_DIET, CAT_DIET},
      {"DIET: BE and dlz", head(150).put(0, "\xBE").put(0x23, "dlz"), CAT_DIET, CAT_DIET},
      {"DIET: BE and dlz, z not read", head(0).put(0, "\xBE").put(0x23, "dlz").cut(0x25),
       CAT_NORMAL, CAT_NORMAL},
      {"DIET: dlz without BE", head(150).put(0, "\xBF").put(0x23, "dlz"), CAT_NORMAL, CAT_NORMAL},
      {"SHRINK", head(150).put(0, "\x50\x9C\xFC\xBE\x1F").put(0x10, "\x0E\x1C\x01\xBE"), CAT_SHRINK,
       CAT_SHRINK},
      {"SHRINK, last byte not read",
       head(0).put(0, "\x50\x9C\xFC\xBE\x1F").put(0x10, "\x0E\x1C\x01\xBE").cut(0x13), CAT_NORMAL,
       CAT_NORMAL},
      {"SHRINK, first run only", head(150).put(0, "\x50\x9C\xFC\xBE\x1F"), CAT_NORMAL, CAT_NORMAL},
      {"ICE", head(150).put(0x10, "\xFE\x8B\x0E\x08\x01\x8B\x16\x02\x01\xB8\x77"), CAT_ICE,
       CAT_ICE},
      {"ICE, last byte not read",
       head(0).put(0x10, "\xFE\x8B\x0E\x08\x01\x8B\x16\x02\x01\xB8\x77").cut(0x1A), CAT_NORMAL,
       CAT_NORMAL},
      // "Out of memory" from 0x16, 57 positions.
      {"Out of memory at 0x15", head(150).put(0x15, "Out of memory"), CAT_NORMAL, CAT_NORMAL},
      {"Out of memory at 0x16", head(150).put(0x16, "Out of memory"), CAT_SCRNCH, CAT_SCRNCH},
      {"Out of memory at 0x4E", head(150).put(0x4E, "Out of memory"), CAT_SCRNCH, CAT_SCRNCH},
      {"Out of memory at 0x4F", head(150).put(0x4F, "Out of memory"), CAT_NORMAL, CAT_NORMAL},
      {"Out of memory at 0x4E, cut by the end", head(0).put(0x4E, "Out of memory").cut(0x5A),
       CAT_NORMAL, CAT_NORMAL},
      {"Out of memory at 0x16, 0x27 bytes", head(0x27).put(0x16, "Out of memory"), CAT_SCRNCH,
       CAT_SCRNCH},
      {"Out of memory at 0x16, 0x26 bytes", head(0x26).put(0x16, "Out of memory"), CAT_NORMAL,
       CAT_NORMAL},
      {"Out of memory, 0x8C at 0x26", head(150).put(0x16, "Out of memory").put(0x26, "\x8C"),
       CAT_NORMAL, CAT_SCRNCH_SFX},
      {"Out of memory, 0x8D at 0x26", head(150).put(0x16, "Out of memory").put(0x26, "\x8D"),
       CAT_SCRNCH, CAT_SCRNCH},
      {"Out of memory with 0x8C goes on to the SCRNCH code",
       head(150).put(0, SCRNCH_CODE).put(4, "\x65").put(0x16, "Out of memory").put(0x26, "\x8C"),
       CAT_SCRNCH, CAT_SCRNCH_SFX},
      // SCRNCH code at 0.
      {"SCRNCH code, 0x65", head(150).put(0, SCRNCH_CODE).put(4, "\x65"), CAT_SCRNCH, CAT_SCRNCH},
      {"SCRNCH code, 0x68", head(150).put(0, SCRNCH_CODE).put(4, "\x68"), CAT_NORMAL,
       CAT_SCRNCH_SFX},
      {"SCRNCH code, 0x65 in a 5-byte file", head(0).put(0, SCRNCH_CODE).put(4, "\x65"), CAT_SCRNCH,
       CAT_SCRNCH},
      {"SCRNCH code, byte 4 not read", head(0).put(0, SCRNCH_CODE), CAT_NORMAL, CAT_NORMAL},
      {"SCRNCH beats the archive texts",
       head(150).put(0, SCRNCH_CODE).put(4, "\x65").put(0x40, "LHarc"), CAT_SCRNCH, CAT_SCRNCH},
      // Archive texts anywhere.
      {"LHARC", head(600).put(0x200, "LHARC"), CAT_NORMAL, CAT_LHARC_SFX},
      {"LHarc", head(600).put(0x200, "LHarc"), CAT_NORMAL, CAT_LHARC_SFX},
      {"LARC", head(600).put(0x200, "LARC"), CAT_NORMAL, CAT_LARC_SFX},
      {"LARC at 50 before LHarc at 100", head(600).put(50, "LARC").put(100, "LHarc"), CAT_NORMAL,
       CAT_LARC_SFX},
      {"LHARC cut by the end", head(0).put(0x200, "LHARC").cut(0x204), CAT_NORMAL, CAT_NORMAL},
      {"Overwrite far on", head(600).put(0x200, "Overwrite"), CAT_NORMAL, CAT_LHARC_SFX},
      {"OverWrite", head(600).put(0x40, "OverWrite"), CAT_NORMAL, CAT_LARC_SFX},
      {"OVERWRITE", head(600).put(0x40, "OVERWRITE"), CAT_NORMAL, CAT_NORMAL},
      {"LHarc far on beats OverWrite early", head(600).put(0x10, "OverWrite").put(0x200, "LHarc"),
       CAT_NORMAL, CAT_LHARC_SFX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const heap_bytes exact = exact_copy(c.head.view());
    EXPECT_EQ(c.without_sfx, classify_com(exact.view(), false).id);
    EXPECT_EQ(c.with_sfx, classify_com(exact.view(), true).id);
  }
}

// The version byte at 0x2C comes back with the PKLITE ids only, zero when the head ends first.
TEST(ClassifyCom, HandsBackThePkliteVersion) {
  const struct {
    const char* what;
    head_builder head;
    classification expected;
  } cases[] = {
      {"PKLITE 1.15", head(150).put(0x60, "PKLITE").put(0x2C, "\x0F"), {CAT_PKLITE, 0x0F}},
      {"commercial 1.20", head(150).put(0x60, "PKlite").put(0x2C, "\x14\x11"),
       {CAT_PKLITE_COMMERCIAL, 0x14}},
      {"head ends before 0x2C", head(0).put(0x10, "PKLITE").cut(0x2C), {CAT_PKLITE, 0}},
      {"head ends after 0x2C", head(0).put(0x10, "PKLITE").put(0x2C, "\x03"), {CAT_PKLITE, 3}},
      {"no version for another id", head(150).put(0x2C, "\x0F"), {CAT_NORMAL, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const heap_bytes exact = exact_copy(c.head.view());
    for (bool check_sfx : {false, true}) {
      const classification got = classify_com(exact.view(), check_sfx);
      EXPECT_EQ(c.expected.id, got.id);
      EXPECT_EQ(c.expected.version, got.version);
    }
  }
}

}  // namespace
