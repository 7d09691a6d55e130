// The COM classifier: misnamed EXE first, then packers and protectors, self-extractors last.
#include "classify/com_classifier.h"

#include <optional>
#include <string_view>

#include "classify/categories.h"
#include "classify/needles.h"
#include "classify/step_tables.h"

namespace {

using namespace std::string_view_literals;

// Rewritten PKLITE code anywhere, then the password protector's text early on.
constexpr search_test EARLY_PACKER_SEARCHES[] = {
    {PKLITE_HACKED_COM_NEEDLE, ANYWHERE, {CAT_PKLITE_HACKED}},
    {DECRYPTOR_NEEDLE, 50, {CAT_PASSWORD}},
};

// Packers recognised by the opening bytes of their decompressors, tried in this order.
constexpr byte_test PACKER_CODE_TESTS[] = {
    // DIET.
    {.offset = 0x1A, .expected = "\xAD\xAD\x8B\xE8\xB2\x10"sv, .category = CAT_DIET},
    // DIET: MOV SI at the start and the letters "dlz".
    {.offset = 0x00,
     .expected = "\xBE"sv,
     .second_offset = 0x23,
     .second_expected = "dlz"sv,
     .category = CAT_DIET},
    // SHRINK.
    {.offset = 0x00,
     .expected = "\x50\x9C\xFC\xBE\x1F"sv,
     .second_offset = 0x10,
     .second_expected = "\x0E\x1C\x01\xBE"sv,
     .category = CAT_SHRINK},
    // ICE.
    {.offset = 0x10,
     .expected = "\xFE\x8B\x0E\x08\x01\x8B\x16\x02\x01\xB8\x77"sv,
     .category = CAT_ICE},
};

// Self-extractor texts, searched only with the self-extractor tests.
constexpr search_test ARCHIVE_SEARCHES[] = {
    {LHARC_NAME_NEEDLES, ANYWHERE, {CAT_LHARC_SFX, CAT_LHARC_SFX, CAT_LARC_SFX}},
    {OVERWRITE_NEEDLES, ANYWHERE, {CAT_LHARC_SFX, CAT_LARC_SFX}},
};
static_assert(categories_cover_needles(EARLY_PACKER_SEARCHES) &&
              categories_cover_needles(ARCHIVE_SEARCHES));

// The "Out of memory" search starts at this offset and tries this many positions.
constexpr std::size_t OUT_OF_MEMORY_START = 0x16;
constexpr std::uint16_t OUT_OF_MEMORY_WINDOW = 57;

// PKLITE by its name anywhere; 0x11 at 0x2D marks the commercial edition, 0x2C holds the
// minor version (zero when the head ends before it).
std::optional<classification> pklite_name(bytes head) {
  if (find_signature(head, window_within(head, ANYWHERE), PKLITE_NAME_NEEDLES) == 0) {
    return std::nullopt;
  }
  const std::uint8_t version = head.size() > 0x2C ? head[0x2C] : 0;
  return classification{
      head.size() >= 0x2E && head[0x2D] == 0x11 ? CAT_PKLITE_COMMERCIAL : CAT_PKLITE, version};
}

// SCRNCH by its "Out of memory" message early on; 0x8C at 0x26 marks its self-extracting
// text file (told only with the self-extractor tests).
std::optional<std::uint8_t> scrnch_message(bytes head, bool check_sfx) {
  if (head.size() < 0x27) return std::nullopt;
  if (find_signature(head.subspan(OUT_OF_MEMORY_START), OUT_OF_MEMORY_WINDOW,
                     OUT_OF_MEMORY_NEEDLE) == 0) {
    return std::nullopt;
  }
  if (head[0x26] != 0x8C) return CAT_SCRNCH;
  if (check_sfx) return CAT_SCRNCH_SFX;
  return std::nullopt;
}

// SCRNCH by its opening EB 13 73 43, then 0x65 for a compressed program, anything else for
// its self-extracting text file (told only with the self-extractor tests).
std::optional<std::uint8_t> scrnch_code(bytes head, bool check_sfx) {
  if (!matches_at(head, 0x00, "\xEB\x13\x73\x43"sv) || head.size() < 0x05) return std::nullopt;
  if (head[0x04] == 0x65) return CAT_SCRNCH;
  if (check_sfx) return CAT_SCRNCH_SFX;
  return std::nullopt;
}

}  // namespace

classification classify_com(bytes head, bool check_sfx) {
  if (matches_at(head, 0x00, "MZ")) return {CAT_MISNAMED};
  if (auto found = pklite_name(head)) return *found;
  if (auto found = first_match(head, EARLY_PACKER_SEARCHES)) return {*found};
  if (auto found = first_match(head, PACKER_CODE_TESTS)) return {*found};
  if (auto found = scrnch_message(head, check_sfx)) return {*found};
  if (auto found = scrnch_code(head, check_sfx)) return {*found};
  if (!check_sfx) return {CAT_NORMAL};
  if (auto found = first_match(head, ARCHIVE_SEARCHES)) return {*found};
  return {CAT_NORMAL};
}
