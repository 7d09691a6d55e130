// The EXE classifier: every step's hit and boundary, both paths, and the three read-aheads.
#include "classify/exe_classifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "classify/categories.h"
#include "classify/classify_fixtures.h"
#include "classify/needles.h"
#include "platform/dos_services.h"
#include "scratch_files.h"

namespace {

using namespace std::string_view_literals;

// A TINYPROG mark whose two uncompared bytes are not zero.
constexpr std::string_view TINYPROG_MARK = "\x1A\xEB\xFF\xFF\x00TZ"sv;
constexpr std::string_view PKLITE_COMMERCIAL = "\x11PKLITE"sv;
constexpr std::string_view SCRNCH_CODE = "\xEB\x13\x73\x43"sv;
constexpr std::string_view ARC_CODE_0X500 = "\x75\x1B\x83\x3E\xC0\x26\x18\x7D"sv;
constexpr std::string_view ARC_CODE_0X50 = "\x33\x11\xE2\xEE\x3B\x16\xB2"sv;
constexpr std::string_view DIET_HACKED_CODE = "\xFC\x06\x1E\x0E\x8C\xC8\x01"sv;
constexpr std::string_view EXEPACK_ENTRY = "\x8C\xC0"sv;
constexpr std::string_view PACK_ENTRY = "\xEB\x08"sv;

head_builder mz(const mz_fields& fields = {}) { return head_builder().mz(fields); }

// Displacement of the jump at 0x20 whose destination is one past `mark_offset`.
std::uint16_t jump_to_mark(std::uint16_t mark_offset) {
  return static_cast<std::uint16_t>(mark_offset - 0x22);
}

TEST(ClassifyExe, EveryStep) {
  const struct {
    const char* what;
    head_builder head;
    std::uint8_t without_sfx;
    std::uint8_t with_sfx;
  } cases[] = {
      // The MZ signature.
      {"empty file", head_builder(), CAT_MISNAMED, CAT_MISNAMED},
      {"single M", head_builder().put(0, "M"), CAT_MISNAMED, CAT_MISNAMED},
      {"Z, M", mz().put(0, "ZM"), CAT_MISNAMED, CAT_MISNAMED},
      {"M, then not Z", mz().put(1, "X"), CAT_MISNAMED, CAT_MISNAMED},
      {"not M, then Z", mz().put(0, "X"), CAT_MISNAMED, CAT_MISNAMED},
      {"MZ alone", head_builder().put(0, "MZ"), CAT_NORMAL, CAT_NORMAL},
      {"MZ, 0x17 bytes", mz().cut(0x17), CAT_NORMAL, CAT_NORMAL},
      // "PKLITE" at 0x1E, the commercial byte at 0x1D.
      {"PKLITE, 0x11", mz().put(0x1D, PKLITE_COMMERCIAL), CAT_PKLITE_COMMERCIAL,
       CAT_PKLITE_COMMERCIAL},
      {"PKLITE, 0x10", mz().put(0x1D, "\x10PKLITE"), CAT_PKLITE, CAT_PKLITE},
      {"PKLITE, 0x01", mz().put(0x1D, "\x01PKLITE"), CAT_PKLITE, CAT_PKLITE},
      {"PKLITE in a file of 0x23 bytes", mz().put(0x1D, PKLITE_COMMERCIAL).cut(0x23), CAT_NORMAL,
       CAT_NORMAL},
      {"PKLITE at 0x1F", mz().put(0x1F, "PKLITE"), CAT_NORMAL, CAT_NORMAL},
      {"PKLITE header beats the rewritten-header code",
       mz().put(0x1D, "\x10PKLITE").put(0x40, PKLITE_HACKED_EXE_NEEDLE[0]), CAT_PKLITE, CAT_PKLITE},
      // Rewritten PKLITE code anywhere.
      {"PKLITE code far on", mz().put(0x3000, PKLITE_HACKED_EXE_NEEDLE[0]), CAT_PKLITE_HACKED,
       CAT_PKLITE_HACKED},
      {"PKLITE code cut by the end", mz().put(0x3000, PKLITE_HACKED_EXE_NEEDLE[0]).cut(0x3005),
       CAT_NORMAL, CAT_NORMAL},
      // "Decryptor" within 50.
      {"Decryptor at 49, 58 bytes", mz().put(49, "Decryptor"), CAT_PASSWORD, CAT_PASSWORD},
      {"Decryptor at 49, 57 bytes", mz().put(49, "Decryptor").cut(57), CAT_NORMAL, CAT_NORMAL},
      {"Decryptor at 50", mz().put(50, "Decryptor").cut(100), CAT_NORMAL, CAT_NORMAL},
      {"Decryptor beats SCRNCH",
       mz().put(0x30, "Decryptor").put(0x200, SCRNCH_CODE).put(0x204, "h"), CAT_PASSWORD,
       CAT_PASSWORD},
      // SCRNCH code at 0x200.
      {"SCRNCH, 0x68", mz().put(0x200, SCRNCH_CODE).put(0x204, "\x68"), CAT_SCRNCH, CAT_SCRNCH},
      {"SCRNCH, 0x65", mz().put(0x200, SCRNCH_CODE).put(0x204, "\x65"), CAT_NORMAL, CAT_SCRNCH_SFX},
      {"SCRNCH, 0x00 in a 0x205-byte head", mz().put(0x200, SCRNCH_CODE).cut(0x205), CAT_NORMAL,
       CAT_SCRNCH_SFX},
      {"SCRNCH, byte 0x204 not read", mz().put(0x200, SCRNCH_CODE), CAT_NORMAL, CAT_NORMAL},
      {"SCRNCH text file goes on without sfx",
       mz().put(0x1C, "LZ").put(0x200, SCRNCH_CODE).put(0x204, "\x65"), CAT_LZEXE, CAT_SCRNCH_SFX},
      // ARC extractor code.
      {"ARC code at 0x500", mz().put(0x500, ARC_CODE_0X500), CAT_NORMAL, CAT_ARC_SFX},
      {"ARC code at 0x500, cut", mz().put(0x500, ARC_CODE_0X500).cut(0x507), CAT_NORMAL,
       CAT_NORMAL},
      {"ARC code at 0x50", mz().put(0x50, ARC_CODE_0X50), CAT_NORMAL, CAT_ARC_SFX},
      {"ARC code at 0x50, cut", mz().put(0x50, ARC_CODE_0X50).cut(0x56), CAT_NORMAL, CAT_NORMAL},
      // "PKWARE", then "PKARC".
      {"PKWARE and PKARC", mz().put(0x40, "PKARC").put(0x3000, "PKWARE"), CAT_NORMAL, CAT_ARC_SFX},
      {"PKWARE alone", mz().put(0x3000, "PKWARE"), CAT_NORMAL, CAT_ZIP_SFX},
      {"PKARC alone", mz().put(0x40, "PKARC"), CAT_NORMAL, CAT_NORMAL},
      {"PKWARE beats the LZEXE mark", mz().put(0x1C, "LZ").put(0x3000, "PKWARE"), CAT_LZEXE,
       CAT_ZIP_SFX},
      // The LHARC and LHA texts within 80.
      {"LHarc at 75", mz().put(75, "LHarc"), CAT_NORMAL, CAT_LHARC_SFX},
      {"LHarc at 79", mz().put(79, "LHarc"), CAT_NORMAL, CAT_LHARC_SFX},
      {"LHarc at 80", mz().put(80, "LHarc"), CAT_NORMAL, CAT_NORMAL},
      {"LH's SFX", mz().put(0x40, "LH's SFX"), CAT_NORMAL, CAT_LHARC_SFX},
      {"LHa's SFX", mz().put(0x40, "LHa's SFX"), CAT_NORMAL, CAT_LHA_SFX},
      {"LHA's SFX", mz().put(0x40, "LHA's SFX"), CAT_NORMAL, CAT_LHA_SFX},
      {"LHARC is not in the list", mz().put(0x40, "LHARC"), CAT_NORMAL, CAT_NORMAL},
      // "aRJsfX" within 1000.
      {"aRJsfX at 994", mz().put(994, "aRJsfX"), CAT_NORMAL, CAT_ARJ_SFX},
      {"aRJsfX at 999", mz().put(999, "aRJsfX"), CAT_NORMAL, CAT_ARJ_SFX},
      {"aRJsfX at 1000", mz().put(1000, "aRJsfX"), CAT_NORMAL, CAT_NORMAL},
      // 12 and 23: start-up code within 97.
      {"start-up code at 96", mz().put(96, STARTUP_CODE_NEEDLE[0]), CAT_NORMAL, CAT_ARJ_SFX},
      {"start-up code at 97", mz().put(97, STARTUP_CODE_NEEDLE[0]), CAT_NORMAL, CAT_NORMAL},
      {"start-up code at 96 and LZ", mz().put(0x1C, "LZ").put(96, STARTUP_CODE_NEEDLE[0]),
       CAT_NORMAL, CAT_ARJ_SFX},
      {"start-up code at 97 and LZ", mz().put(0x1C, "LZ").put(97, STARTUP_CODE_NEEDLE[0]),
       CAT_LZEXE, CAT_LZEXE},
      {"start-up code and the DIET header",
       mz({.initial_ip = 3, .relocation_offset = 0x1C}).put(0x40, STARTUP_CODE_NEEDLE[0]),
       CAT_NORMAL, CAT_ARJ_SFX},
      {"start-up code and DIET code",
       mz().put(0x20, DIET_HACKED_CODE).put(0x40, STARTUP_CODE_NEEDLE[0]), CAT_NORMAL, CAT_ARJ_SFX},
      {"start-up code leaves the entry point test",
       mz({.initial_ip = 0x80}).put(0x40, STARTUP_CODE_NEEDLE[0]).put(0x80, EXEPACK_ENTRY),
       CAT_EXEPACK, CAT_ARJ_SFX},
      // 13-16 and 24-27: header and code marks of DIET and LZEXE.
      {"DIET: IP 3, CS 0, relocations at 0x1C", mz({.initial_ip = 3, .relocation_offset = 0x1C}),
       CAT_DIET, CAT_DIET},
      {"DIET: only the low byte of the relocation offset",
       mz({.initial_ip = 3, .relocation_offset = 0x011C}), CAT_DIET, CAT_DIET},
      {"DIET: header cut before 0x18", mz({.initial_ip = 3, .relocation_offset = 0x1C}).cut(0x18),
       CAT_NORMAL, CAT_NORMAL},
      {"DIET: CS 1", mz({.initial_ip = 3, .initial_cs = 1, .relocation_offset = 0x1C}), CAT_NORMAL,
       CAT_NORMAL},
      {"DIET: checksum and dlz", mz({.checksum = 0x899D}).put(0x57, "dlz"), CAT_DIET, CAT_DIET},
      {"DIET: checksum and dl, z not read", mz({.checksum = 0x899D}).put(0x57, "dlz").cut(0x59),
       CAT_NORMAL, CAT_NORMAL},
      {"DIET: dlz and another checksum", mz({.checksum = 0x889D}).put(0x57, "dlz"), CAT_NORMAL,
       CAT_NORMAL},
      {"DIET code at 0x20", mz().put(0x20, DIET_HACKED_CODE), CAT_DIET_HACKED, CAT_DIET_HACKED},
      {"DIET code, cut", mz().put(0x20, DIET_HACKED_CODE).cut(0x26), CAT_NORMAL, CAT_NORMAL},
      {"LZ at 0x1C", mz().put(0x1C, "LZ"), CAT_LZEXE, CAT_LZEXE},
      {"LZ at 0x1C, Z not read", mz().put(0x1C, "LZ").cut(0x1D), CAT_NORMAL, CAT_NORMAL},
      {"LZ beats the archive texts after it", mz().put(0x1C, "LZ").put(0x40, "NoGate"), CAT_LZEXE,
       CAT_LZEXE},
      // 17-22: later archive texts.
      {"NoGate", mz().put(0x2000, "NoGate"), CAT_NORMAL, CAT_PAK_SFX},
      {"DWC -", mz().put(0x2000, "DWC -"), CAT_NORMAL, CAT_DWC_SFX},
      {"DWC without the dash", mz().put(0x2000, "DWC +"), CAT_NORMAL, CAT_NORMAL},
      {"Sez", mz().put(0x2000, "Sez"), CAT_NORMAL, CAT_ZOO_SFX},
      {"Sez far on beats LARC early", mz().put(0x40, "LARC").put(0x2000, "Sez"), CAT_NORMAL,
       CAT_ZOO_SFX},
      {"LARC at 79", mz().put(79, "LARC"), CAT_NORMAL, CAT_LARC_SFX},
      {"LARC at 80", mz().put(80, "LARC"), CAT_NORMAL, CAT_NORMAL},
      {"Hyper", mz().put(0x2000, "Hyper"), CAT_NORMAL, CAT_HYPER_SFX},
      {"Overwrite at 79", mz().put(79, "Overwrite"), CAT_NORMAL, CAT_LHARC_SFX},
      {"Overwrite at 80", mz().put(80, "Overwrite"), CAT_NORMAL, CAT_NORMAL},
      {"OverWrite", mz().put(0x40, "OverWrite"), CAT_NORMAL, CAT_LARC_SFX},
      {"OVERWRITE", mz().put(0x40, "OVERWRITE"), CAT_NORMAL, CAT_NORMAL},
      // The TINYPROG jump.
      {"jump to a mark in the head",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK), CAT_TINYPROG,
       CAT_TINYPROG},
      {"jump to a mark with byte 4 set",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK).put(0x104, "\x01"),
       CAT_NORMAL, CAT_NORMAL},
      {"jump to a mark without TZ",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK).put(0x106, "Y"), CAT_NORMAL,
       CAT_NORMAL},
      {"short jump EB, not E9",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x20, "\xEB").put(0x100, TINYPROG_MARK),
       CAT_NORMAL, CAT_NORMAL},
      {"mark at 0x7FFF", mz().jump_at_0x20(jump_to_mark(0x7FFF)).put(0x7FFF, TINYPROG_MARK),
       CAT_TINYPROG, CAT_TINYPROG},
      {"mark at 0x8000 counts as negative",
       mz().jump_at_0x20(jump_to_mark(0x8000)).put(0x8000, TINYPROG_MARK), CAT_NORMAL, CAT_NORMAL},
      {"destination wraps to 3", mz().jump_at_0x20(0xFFE0).put(0x02, TINYPROG_MARK), CAT_TINYPROG,
       CAT_TINYPROG},
      // "NE" at the new-header offset.
      {"NE in the head", mz().new_header_at(0x80).put(0x80, "NE").cut(0x84), CAT_NEW_EXE,
       CAT_NEW_EXE},
      {"NE, upper word of the offset set",
       mz().new_header_at(0x80).put_u16le(0x3E, 1).put(0x80, "NE").cut(0x84), CAT_NEW_EXE,
       CAT_NEW_EXE},
      {"NE in a 0x3E-byte head", mz().put(0x30, "NE").new_header_at(0x30), CAT_NEW_EXE,
       CAT_NEW_EXE},
      {"NE in a 0x3D-byte head: offset not read",
       mz().put(0x30, "NE").new_header_at(0x30).cut(0x3D), CAT_NORMAL, CAT_NORMAL},
      {"PE and two zero bytes", mz().new_header_at(0x80).put(0x80, "PE\0\0"sv), CAT_NEW_EXE,
       CAT_NEW_EXE},
      {"PE without its two zero bytes", mz().new_header_at(0x80).put(0x80, "PE\0\x01"sv),
       CAT_NORMAL, CAT_NORMAL},
      {"LX", mz().new_header_at(0x80).put(0x80, "LX").cut(0x84), CAT_NEW_EXE, CAT_NEW_EXE},
      {"LE goes on to the entry point",
       mz({.initial_ip = 0x100}).put(0x100, EXEPACK_ENTRY).new_header_at(0x80).put(0x80, "LE"),
       CAT_EXEPACK, CAT_EXEPACK},
      {"LE with plain code at the entry point", mz().new_header_at(0x80).put(0x80, "LE").cut(0x84),
       CAT_NORMAL, CAT_NORMAL},
      {"TINYPROG beats NE",
       mz().jump_at_0x20(jump_to_mark(0x100))
           .put(0x100, TINYPROG_MARK)
           .new_header_at(0x80)
           .put(0x80, "NE"),
       CAT_TINYPROG, CAT_TINYPROG},
      // The code at the entry point.
      {"header 2, CS 0, IP 0x100: EXEPACK at 0x120",
       mz({.header_paragraphs = 2, .initial_ip = 0x100})
           .put(0x100, PACK_ENTRY)
           .put(0x120, EXEPACK_ENTRY),
       CAT_EXEPACK, CAT_EXEPACK},
      {"header 2, CS 0, IP 0x100: PACK at 0x120",
       mz({.header_paragraphs = 2, .initial_ip = 0x100})
           .put(0x100, EXEPACK_ENTRY)
           .put(0x120, PACK_ENTRY),
       CAT_PACK, CAT_PACK},
      {"header 1, CS 0x10: EXEPACK at 0x110",
       mz({.header_paragraphs = 1, .initial_cs = 0x10}).put(0x110, EXEPACK_ENTRY), CAT_EXEPACK,
       CAT_EXEPACK},
      {"other code at the entry point", mz({.initial_ip = 0x100}).put(0x100, "\x8C\xC1"),
       CAT_NORMAL, CAT_NORMAL},
      {"entry point in a 0x18-byte head",
       mz({.initial_ip = 0x10}).put(0x10, EXEPACK_ENTRY).cut(0x18), CAT_EXEPACK, CAT_EXEPACK},
      {"entry point in a 0x17-byte head: CS not read",
       mz({.initial_ip = 0x10}).put(0x10, EXEPACK_ENTRY).cut(0x17), CAT_NORMAL, CAT_NORMAL},
      {"entry point in a 0x3D-byte head", mz({.initial_ip = 0x30}).put(0x30, PACK_ENTRY).cut(0x3D),
       CAT_PACK, CAT_PACK},
      {"NE beats the entry point",
       mz({.initial_ip = 0x100}).put(0x100, EXEPACK_ENTRY).new_header_at(0x80).put(0x80, "NE\0\0"sv),
       CAT_NEW_EXE, CAT_NEW_EXE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memory_file file{c.head.data};
    EXPECT_EQ(c.without_sfx, classify_exe_file(file, SIZE_MAX, false));
    EXPECT_EQ(c.with_sfx, classify_exe_file(file, SIZE_MAX, true));
    EXPECT_TRUE(file.requests.empty()) << "the head held every byte";
  }
}

// The TINYPROG jump, the new header and the entry point follow offsets the file gives; what
// lies beyond the head comes from the file.
TEST(ClassifyExe, ReadAheads) {
  const struct {
    const char* what;
    head_builder file;
    std::size_t bytes_read;
    bool fails;
    std::uint8_t category;
    std::vector<read_request> requests;
  } cases[] = {
      {"jump: mark's last byte beyond the head",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK),
       0x106,
       false,
       CAT_TINYPROG,
       {{0x100, 7}}},
      {"jump: mark wholly beyond the head",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK),
       0x80,
       false,
       CAT_TINYPROG,
       {{0x100, 7}}},
      {"jump: mark cut by the end of the file",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK).cut(0x106),
       0x80,
       false,
       CAT_NORMAL,
       {{0x100, 7}}},
      {"jump: read fails",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK),
       0x80,
       true,
       CAT_NORMAL,
       {{0x100, 7}}},
      {"jump: mark at 0x7FFF from the file",
       mz().jump_at_0x20(jump_to_mark(0x7FFF)).put(0x7FFF, TINYPROG_MARK),
       1000,
       false,
       CAT_TINYPROG,
       {{0x7FFF, 7}}},
      {"jump: mark at 0x8000 is never read",
       mz().jump_at_0x20(jump_to_mark(0x8000)).put(0x8000, TINYPROG_MARK),
       1000,
       false,
       CAT_NORMAL,
       {}},
      {"jump: displacement not read from a 0x22-byte head",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK),
       0x22,
       false,
       CAT_NORMAL,
       {}},
      {"new header beyond the head, inside the file",
       mz().new_header_at(0x1000).put(0x1000, "NE"),
       1000,
       false,
       CAT_NEW_EXE,
       {{0x1000, 4}}},
      {"new header's second byte beyond the head",
       mz().new_header_at(0x3FF).put(0x3FF, "NE"),
       0x400,
       false,
       CAT_NEW_EXE,
       {{0x3FF, 4}}},
      {"new header beyond the end of the file",
       mz().new_header_at(0x1000).cut(0x800),
       0x800,
       false,
       CAT_NORMAL,
       {{0x1000, 4}}},
      {"new header cut by the end of the file",
       mz().new_header_at(0x1000).put(0x1000, "N"),
       1000,
       false,
       CAT_NORMAL,
       {{0x1000, 4}}},
      {"new header: read fails",
       mz().new_header_at(0x1000).put(0x1000, "NE"),
       1000,
       true,
       CAT_NORMAL,
       {{0x1000, 4}}},
      {"new header: offset not read from a 0x3D-byte head",
       mz().new_header_at(0x1000).put(0x1000, "NE"),
       0x3D,
       false,
       CAT_NORMAL,
       {}},
      {"entry point beyond the head",
       mz({.header_paragraphs = 0x100}).put(0x1000, EXEPACK_ENTRY),
       1000,
       false,
       CAT_EXEPACK,
       {{0x1000, 2}}},
      {"entry point summed without wrap-around",
       mz({.header_paragraphs = 0x1000, .initial_ip = 0x20})
           .put(0x20, PACK_ENTRY)
           .put(0x10020, EXEPACK_ENTRY),
       1000,
       false,
       CAT_EXEPACK,
       {{0x10020, 2}}},
      {"largest entry point",
       mz({.header_paragraphs = 0xFFFF, .initial_ip = 0xFFFF, .initial_cs = 0xFFFF}),
       1000,
       false,
       CAT_NORMAL,
       {{0x20FFDF, 2}}},
      {"entry point cut by the end of the file",
       mz({.header_paragraphs = 0x100}).put(0x1000, EXEPACK_ENTRY).cut(0x1001),
       1000,
       false,
       CAT_NORMAL,
       {{0x1000, 2}}},
      {"entry point: read fails",
       mz({.header_paragraphs = 0x100}).put(0x1000, EXEPACK_ENTRY),
       1000,
       true,
       CAT_NORMAL,
       {{0x1000, 2}}},
      {"all three, in order",
       mz({.header_paragraphs = 0x400})
           .jump_at_0x20(jump_to_mark(0x2000))
           .new_header_at(0x3000)
           .cut(1000),
       1000,
       false,
       CAT_NORMAL,
       {{0x2000, 7}, {0x3000, 4}, {0x4000, 2}}},
      {"all three failing",
       mz({.header_paragraphs = 0x400}).jump_at_0x20(jump_to_mark(0x2000)).new_header_at(0x3000),
       1000,
       true,
       CAT_NORMAL,
       {{0x2000, 7}, {0x3000, 4}, {0x4000, 2}}},
      {"a failed jump test leaves the new-header test",
       mz().jump_at_0x20(jump_to_mark(0x2000)).new_header_at(0x3000).put(0x3000, "NE"),
       1000,
       false,
       CAT_NEW_EXE,
       {{0x2000, 7}, {0x3000, 4}}},
      {"a short read does not reuse bytes an earlier read fetched",
       mz().jump_at_0x20(jump_to_mark(0x2000))
           .put(0x2000, "xE")
           .new_header_at(0x2100)
           .cut(0x2101)
           .put(0x2100, "N"),
       1000,
       false,
       CAT_NORMAL,
       {{0x2000, 7}, {0x2100, 4}}},
      {"the entry point reads again what the new-header test read",
       mz({.header_paragraphs = 0x300}).new_header_at(0x3000).put(0x3000, EXEPACK_ENTRY),
       1000,
       false,
       CAT_EXEPACK,
       {{0x3000, 4}, {0x3000, 2}}},
  };
  for (const auto& c : cases) {
    for (bool check_sfx : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (check_sfx ? ", with sfx" : ", without sfx"));
      memory_file file{c.file.data, c.fails};
      EXPECT_EQ(c.category, classify_exe_file(file, c.bytes_read, check_sfx));
      EXPECT_EQ(c.requests, file.requests);
    }
  }
}

long read_at(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  return read_file_at(*static_cast<dos_file*>(context), offset, out, size);
}

// The read-aheads against a real file: what it holds past the head decides.
TEST(ClassifyExe, ReadsAheadFromARealFile) {
  const struct {
    const char* what;
    head_builder file;
    std::uint8_t category;
  } cases[] = {
      {"TINYPROG mark", mz().jump_at_0x20(jump_to_mark(0x2000)).put(0x2000, TINYPROG_MARK),
       CAT_TINYPROG},
      {"TINYPROG mark cut by the end",
       mz().jump_at_0x20(jump_to_mark(0x2000)).put(0x2000, TINYPROG_MARK).cut(0x2006), CAT_NORMAL},
      {"new header inside the file", mz().new_header_at(0x2000).put(0x2000, "NE"), CAT_NEW_EXE},
      {"new header beyond the end", mz().new_header_at(0x2000).cut(0x1000), CAT_NORMAL},
      {"EXEPACK entry point", mz({.header_paragraphs = 0x200}).put(0x2000, EXEPACK_ENTRY),
       CAT_EXEPACK},
      {"entry point beyond the end", mz({.initial_cs = 0x1000}).cut(0x1000), CAT_NORMAL},
  };
  scratch_dir dir;
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / ("case" + std::to_string(number++) + ".exe");
    write_file(path, std::string_view(reinterpret_cast<const char*>(c.file.data.data()),
                                      c.file.data.size()));
    std::optional<dos_file> file = open_file(path);
    ASSERT_TRUE(file.has_value());
    std::vector<std::uint8_t> head(1000);
    const long got = read_file(*file, head.data(), head.size());
    ASSERT_GT(got, 0);
    const heap_bytes exact = exact_copy(bytes(head).first(static_cast<std::size_t>(got)));
    EXPECT_EQ(c.category, classify_exe({&*file, &read_at}, exact.view(), false).id);
    EXPECT_EQ(c.category, classify_exe({&*file, &read_at}, exact.view(), true).id);
    close_file(*file);
  }
}

// The signature found at the new-header offset comes back with the category; its 4 bytes are
// read from the file where the head stops short, and a file that ends within them still has
// the two-letter signatures judged.
TEST(ClassifyExe, HandsBackTheNewHeader) {
  const struct {
    const char* what;
    head_builder file;
    std::size_t bytes_read;
    bool fails;
    classification expected;
    std::vector<read_request> requests;
  } cases[] = {
      {"PE in the head", mz().new_header_at(0x80).put(0x80, "PE\0\0"sv), 1000, false,
       {CAT_NEW_EXE, 0, NEW_HEADER_PE}, {}},
      {"PE's last zero just past the head", mz().new_header_at(0x80).put(0x80, "PE\0\0"sv), 0x83,
       false, {CAT_NEW_EXE, 0, NEW_HEADER_PE}, {{0x80, 4}}},
      {"PE cut to its two letters by the end of the file",
       mz().new_header_at(0x80).put(0x80, "PE"), 0x80, false, {CAT_NORMAL, 0, NEW_HEADER_NONE},
       {{0x80, 4}}},
      {"PE and one zero before the end of the file", mz().new_header_at(0x80).put(0x80, "PE\0"sv),
       0x80, false, {CAT_NORMAL, 0, NEW_HEADER_NONE}, {{0x80, 4}}},
      {"NE as the file's last 2 bytes", mz().new_header_at(0x80).put(0x80, "NE"), 0x80, false,
       {CAT_NEW_EXE, 0, NEW_HEADER_NE}, {{0x80, 4}}},
      {"LX as the file's last 3 bytes", mz().new_header_at(0x80).put(0x80, "LX\x01"sv), 0x81,
       false, {CAT_NEW_EXE, 0, NEW_HEADER_LX}, {{0x80, 4}}},
      {"NE in the head, the read of the rest fails", mz().new_header_at(0x80).put(0x80, "NE"),
       0x82, true, {CAT_NEW_EXE, 0, NEW_HEADER_NE}, {{0x80, 4}}},
      {"LE, then EXEPACK at the entry point",
       mz({.header_paragraphs = 0x100}).new_header_at(0x2000).put(0x2000, "LE").put(0x1000,
                                                                                   EXEPACK_ENTRY),
       1000, false, {CAT_EXEPACK, 0, NEW_HEADER_LE}, {{0x2000, 4}, {0x1000, 2}}},
      {"none of them", mz().new_header_at(0x80).put(0x80, "NX\0\0"sv), 1000, false,
       {CAT_NORMAL, 0, NEW_HEADER_NONE}, {}},
      {"not reached after TINYPROG",
       mz().jump_at_0x20(jump_to_mark(0x100)).put(0x100, TINYPROG_MARK).new_header_at(0x80).put(
           0x80, "PE\0\0"sv),
       1000, false, {CAT_TINYPROG, 0, NEW_HEADER_NONE}, {}},
  };
  for (const auto& c : cases) {
    for (bool check_sfx : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (check_sfx ? ", with sfx" : ", without sfx"));
      memory_file file{c.file.data, c.fails};
      const std::size_t n = std::min(c.bytes_read, c.file.data.size());
      const heap_bytes head = exact_copy(bytes(c.file.data).first(n));
      const classification got = classify_exe(file.source(), head.view(), check_sfx);
      EXPECT_EQ(c.expected.id, got.id);
      EXPECT_EQ(c.expected.new_header, got.new_header);
      EXPECT_EQ(c.requests, file.requests);
    }
  }
}

// The version byte at 0x1C comes back with the PKLITE ids only.
TEST(ClassifyExe, HandsBackThePkliteVersion) {
  const struct {
    const char* what;
    head_builder head;
    classification expected;
  } cases[] = {
      {"PKLITE 1.15", mz().put(0x1C, "\x0F\x10PKLITE"), {CAT_PKLITE, 0x0F}},
      {"commercial 1.20", mz().put(0x1C, "\x14\x11PKLITE"), {CAT_PKLITE_COMMERCIAL, 0x14}},
      {"head ends with the name", mz().put(0x1C, "\x03\x10PKLITE").cut(0x24), {CAT_PKLITE, 3}},
      {"no version for another id", mz().put(0x1C, "LZ"), {CAT_LZEXE, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memory_file file{c.head.data};
    const heap_bytes exact = exact_copy(c.head.view());
    for (bool check_sfx : {false, true}) {
      const classification got = classify_exe(file.source(), exact.view(), check_sfx);
      EXPECT_EQ(c.expected.id, got.id);
      EXPECT_EQ(c.expected.version, got.version);
    }
  }
}

}  // namespace
