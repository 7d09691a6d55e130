// The needles the two classifiers search for, each list in its search order.
#pragma once

#include "classify/signature_search.h"

// Code of a PKLITE-compressed EXE whose PKLITE header was rewritten.
inline constexpr needle PKLITE_HACKED_EXE_NEEDLE[] = {
    byte_needle({0x33, 0xF6, 0xAD, 0x95, 0xBA, 0x10})};
// Code of a PKLITE-compressed COM whose PKLITE header was rewritten.
inline constexpr needle PKLITE_HACKED_COM_NEEDLE[] = {
    byte_needle({0xBA, 0x5F, 0x01, 0xCD, 0x21, 0xCD, 0x20, 0x90})};
// Opening of a compiler start-up sequence: stores a register, asks DOS for its version.
inline constexpr needle STARTUP_CODE_NEEDLE[] = {
    byte_needle({0x89, 0x16, 0x35, 0x02, 0xB4, 0x30, 0xCD, 0x21, 0x8B, 0x2E, 0x02})};

// The EPW password protector.
inline constexpr needle DECRYPTOR_NEEDLE[] = {text_needle("Decryptor")};
// SCRNCH's message in a compressed COM file.
inline constexpr needle OUT_OF_MEMORY_NEEDLE[] = {text_needle("Out of memory")};
// PKLITE's name in a compressed COM file.
inline constexpr needle PKLITE_NAME_NEEDLES[] = {text_needle("PKLITE"), text_needle("PKlite")};

// Texts of self-extracting archives.
inline constexpr needle PKWARE_NEEDLE[] = {text_needle("PKWARE")};
inline constexpr needle PKARC_NEEDLE[] = {text_needle("PKARC")};
inline constexpr needle ARJ_SFX_NEEDLE[] = {text_needle("aRJsfX")};
inline constexpr needle NOGATE_NEEDLE[] = {text_needle("NoGate")};
inline constexpr needle DWC_NEEDLE[] = {text_needle("DWC -")};
inline constexpr needle SEZ_NEEDLE[] = {text_needle("Sez")};
inline constexpr needle LARC_NEEDLE[] = {text_needle("LARC")};
inline constexpr needle HYPER_NEEDLE[] = {text_needle("Hyper")};
// The first two are LHARC's texts, the last two LHA's.
inline constexpr needle LHARC_SFX_NEEDLES[] = {text_needle("LHarc"), text_needle("LH's SFX"),
                                               text_needle("LHa's SFX"), text_needle("LHA's SFX")};
// The first two name LHARC, the last LARC.
inline constexpr needle LHARC_NAME_NEEDLES[] = {text_needle("LHARC"), text_needle("LHarc"),
                                                text_needle("LARC")};
// The first is LHARC's prompt, the second LARC's.
inline constexpr needle OVERWRITE_NEEDLES[] = {text_needle("Overwrite"), text_needle("OverWrite")};

// Every list the classifiers search for.
inline constexpr needle_list ALL_NEEDLE_LISTS[] = {
    PKLITE_HACKED_EXE_NEEDLE, PKLITE_HACKED_COM_NEEDLE, STARTUP_CODE_NEEDLE, DECRYPTOR_NEEDLE,
    OUT_OF_MEMORY_NEEDLE,     PKLITE_NAME_NEEDLES,      PKWARE_NEEDLE,       PKARC_NEEDLE,
    ARJ_SFX_NEEDLE,           NOGATE_NEEDLE,            DWC_NEEDLE,          SEZ_NEEDLE,
    LARC_NEEDLE,              HYPER_NEEDLE,             LHARC_SFX_NEEDLES,   LHARC_NAME_NEEDLES,
    OVERWRITE_NEEDLES};

// find_signature scans for the first needle's first byte only: every needle of a list must
// begin with it.
static_assert([] {
  for (needle_list list : ALL_NEEDLE_LISTS) {
    for (const needle& n : list) {
      if (n.data[0] != list.front().data[0]) return false;
    }
  }
  return true;
}());
