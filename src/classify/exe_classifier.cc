// The EXE classifier: header and code tests in a fixed order, the first that succeeds decides.
#include "classify/exe_classifier.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "classify/categories.h"
#include "classify/needles.h"
#include "classify/step_tables.h"

namespace {

using namespace std::string_view_literals;

// Header-based packer marks, tried in this order.
constexpr byte_test HEADER_PACKER_TESTS[] = {
    // DIET: IP 0x0003, CS 0x0000, relocation table at 0x1C.
    {.offset = 0x14, .expected = "\x03\x00\x00\x00\x1C"sv, .category = CAT_DIET},
    // DIET: its checksum word 0x899D and the letters "dlz".
    {.offset = 0x12,
     .expected = "\x9D\x89"sv,
     .second_offset = 0x57,
     .second_expected = "dlz"sv,
     .category = CAT_DIET},
    // DIET with a changed header: the opening of its decompressor after the header.
    {.offset = 0x20, .expected = "\xFC\x06\x1E\x0E\x8C\xC8\x01"sv, .category = CAT_DIET_HACKED},
    // LZEXE: "LZ" right after the formatted header.
    {.offset = 0x1C, .expected = "LZ"sv, .category = CAT_LZEXE},
};

// Code of the ARC and PKARC extractors.
constexpr byte_test ARC_CODE_TESTS[] = {
    {.offset = 0x500, .expected = "\x75\x1B\x83\x3E\xC0\x26\x18\x7D"sv, .category = CAT_ARC_SFX},
    {.offset = 0x50, .expected = "\x33\x11\xE2\xEE\x3B\x16\xB2"sv, .category = CAT_ARC_SFX},
};

// Self-extractor texts and code searched before the packer marks.
constexpr search_test EARLY_ARCHIVE_SEARCHES[] = {
    {LHARC_SFX_NEEDLES, 80, {CAT_LHARC_SFX, CAT_LHARC_SFX, CAT_LHA_SFX, CAT_LHA_SFX}},
    {ARJ_SFX_NEEDLE, 1000, {CAT_ARJ_SFX}},
    {STARTUP_CODE_NEEDLE, 97, {CAT_ARJ_SFX}},
};

// Self-extractor texts searched after the packer marks.
constexpr search_test LATE_ARCHIVE_SEARCHES[] = {
    {NOGATE_NEEDLE, ANYWHERE, {CAT_PAK_SFX}},
    {DWC_NEEDLE, ANYWHERE, {CAT_DWC_SFX}},
    {SEZ_NEEDLE, ANYWHERE, {CAT_ZOO_SFX}},
    {LARC_NEEDLE, 80, {CAT_LARC_SFX}},
    {HYPER_NEEDLE, ANYWHERE, {CAT_HYPER_SFX}},
    {OVERWRITE_NEEDLES, 80, {CAT_LHARC_SFX, CAT_LARC_SFX}},
};

// Rewritten PKLITE code anywhere, then the password protector's text early on.
constexpr search_test EARLY_PACKER_SEARCHES[] = {
    {PKLITE_HACKED_EXE_NEEDLE, ANYWHERE, {CAT_PKLITE_HACKED}},
    {DECRYPTOR_NEEDLE, 50, {CAT_PASSWORD}},
};
static_assert(categories_cover_needles(EARLY_ARCHIVE_SEARCHES) &&
              categories_cover_needles(LATE_ARCHIVE_SEARCHES) &&
              categories_cover_needles(EARLY_PACKER_SEARCHES));

// The searches over the whole head of the self-extractor tests, made in one pass. Normal mode
// has only the first, over 1000 bytes, where a search of its own is as quick.
constexpr needle_list WHOLE_HEAD_LISTS[] = {PKLITE_HACKED_EXE_NEEDLE, PKWARE_NEEDLE, PKARC_NEEDLE,
                                            NOGATE_NEEDLE,            DWC_NEEDLE,    SEZ_NEEDLE,
                                            HYPER_NEEDLE};
static_assert(std::size(WHOLE_HEAD_LISTS) <= EACH_SIGNATURE_MAX_LISTS);
// The pass says only whether a list occurs, which is its search's answer for one needle alone.
static_assert(std::ranges::all_of(WHOLE_HEAD_LISTS, [](needle_list l) { return l.size() == 1; }));

whole_head_hits scan_whole_head(bytes head, bool check_sfx) {
  if (!check_sfx) return {};
  whole_head_hits hits{WHOLE_HEAD_LISTS};
  hits.found = find_each_signature(head, window_within(head, ANYWHERE), hits.lists);
  return hits;
}

// The largest read-ahead: the 7 bytes of the TINYPROG mark.
constexpr std::size_t READ_AHEAD_MAX = 7;

// The `scratch.size()` bytes at `offset`: from the head when it holds them all, else read
// from the file into `scratch`; nothing when the read fails or the file ends first.
bool head_holds(bytes head, std::uint64_t offset, std::size_t size) {
  return offset <= head.size() && head.size() - offset >= size;
}

std::optional<bytes> bytes_at(const read_ahead_source& file, bytes head, std::uint64_t offset,
                              std::span<std::uint8_t> scratch) {
  if (head_holds(head, offset, scratch.size())) {
    return head.subspan(static_cast<std::size_t>(offset), scratch.size());
  }
  if (file.read_at == nullptr) return std::nullopt;
  const long got = file.read_at(file.context, offset, scratch.data(), scratch.size());
  if (got < 0 || static_cast<std::size_t>(got) < scratch.size()) return std::nullopt;
  return bytes(scratch);
}

// PKLITE: its name at 0x1E; 0x11 at 0x1D marks the commercial edition, 0x1C holds the
// minor version.
std::optional<classification> pklite_header(bytes head) {
  if (!matches_at(head, 0x1E, "PKLITE")) return std::nullopt;
  return classification{head[0x1D] == 0x11 ? CAT_PKLITE_COMMERCIAL : CAT_PKLITE, head[0x1C]};
}

// SCRNCH: EB 13 73 43 at 0x200, then 0x68 for a compressed program, anything else for
// its self-extracting text file (told only with the self-extractor tests).
std::optional<std::uint8_t> scrnch_code(bytes head, bool check_sfx) {
  if (!matches_at(head, 0x200, "\xEB\x13\x73\x43"sv) || head.size() < 0x205) return std::nullopt;
  if (head[0x204] == 0x68) return CAT_SCRNCH;
  if (check_sfx) return CAT_SCRNCH_SFX;
  return std::nullopt;
}

// "PKWARE" names a ZIP extractor, or with "PKARC" as well an ARC one.
std::optional<std::uint8_t> pkware_names(bytes head, const whole_head_hits& hits) {
  if (search_result(head, ANYWHERE, PKWARE_NEEDLE, hits) == 0) return std::nullopt;
  return search_result(head, ANYWHERE, PKARC_NEEDLE, hits) != 0 ? CAT_ARC_SFX : CAT_ZIP_SFX;
}

std::optional<std::uint8_t> self_extractor_tests(bytes head, const whole_head_hits& hits) {
  if (auto found = first_match(head, ARC_CODE_TESTS)) return found;
  if (auto found = pkware_names(head, hits)) return found;
  if (auto found = first_match(head, EARLY_ARCHIVE_SEARCHES, hits)) return found;
  if (auto found = first_match(head, HEADER_PACKER_TESTS)) return found;
  return first_match(head, LATE_ARCHIVE_SEARCHES, hits);
}

// TINYPROG: the near jump at 0x20 lands one past a mark 1A EB ?? ?? 00 "TZ". A jump target
// past 0x8000 counts as negative and fails.
std::optional<std::uint64_t> tinyprog_mark_offset(bytes head) {
  const auto displacement = read_u16le(head, 0x21);
  if (!displacement || head[0x20] != 0xE9) return std::nullopt;
  const auto mark_offset =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(*displacement + 0x22));
  if (mark_offset < 0) return std::nullopt;
  return static_cast<std::uint64_t>(mark_offset);
}

bool jumps_to_tinyprog_mark(const read_ahead_source& file, bytes head,
                            std::span<std::uint8_t, READ_AHEAD_MAX> scratch) {
  const auto mark_offset = tinyprog_mark_offset(head);
  if (!mark_offset) return false;
  const auto mark = bytes_at(file, head, *mark_offset, scratch);
  return mark && (*mark)[0] == 0x1A && (*mark)[1] == 0xEB && (*mark)[4] == 0x00 &&
         (*mark)[5] == 'T' && (*mark)[6] == 'Z';
}

// The new-header signatures, two letters or PE's four bytes; the first that matches decides.
constexpr struct {
  std::string_view signature;
  std::uint8_t kind;
} NEW_HEADER_SIGNATURES[] = {
    {"NE"sv, NEW_HEADER_NE},
    {"PE\0\0"sv, NEW_HEADER_PE},
    {"LX"sv, NEW_HEADER_LX},
    {"LE"sv, NEW_HEADER_LE},
};

// The signature at the new-header offset, whose upper word is not read. Its 4 bytes come from
// the head when it holds them, else from the file; a file that ends after 2 or 3 of them (or
// a read that fails) still has the two-letter signatures judged on the bytes there are.
std::uint8_t new_header_signature(const read_ahead_source& file, bytes head,
                                  const mz_header& header,
                                  std::span<std::uint8_t, NEW_HEADER_SIGNATURE_SIZE> scratch) {
  if (!header.new_header_offset) return NEW_HEADER_NONE;
  const bytes signature = bytes_up_to(file, head, *header.new_header_offset, scratch);
  for (const auto& known : NEW_HEADER_SIGNATURES) {
    if (matches_at(signature, 0, known.signature)) return known.kind;
  }
  return NEW_HEADER_NONE;
}

// EXEPACK or PACK by the first instruction run: header paragraphs, CS and IP give its offset.
std::optional<std::uint32_t> entry_point_offset(const mz_header& header) {
  if (!header.header_paragraphs || !header.initial_ip || !header.initial_cs) return std::nullopt;
  return 16u * *header.header_paragraphs + 16u * *header.initial_cs + *header.initial_ip;
}

std::uint8_t entry_point_code(const read_ahead_source& file, bytes head, const mz_header& header,
                              std::span<std::uint8_t, 2> scratch) {
  const auto entry_offset = entry_point_offset(header);
  if (!entry_offset) return CAT_NORMAL;
  const auto code = bytes_at(file, head, *entry_offset, scratch);
  if (!code) return CAT_NORMAL;
  if (matches_at(*code, 0, "\x8C\xC0"sv)) return CAT_EXEPACK;
  if (matches_at(*code, 0, "\xEB\x08"sv)) return CAT_PACK;
  return CAT_NORMAL;
}

}  // namespace

bytes bytes_up_to(const read_ahead_source& file, bytes head, std::uint64_t offset,
                  std::span<std::uint8_t> scratch) {
  bytes found;
  if (offset < head.size()) {
    const std::size_t at = static_cast<std::size_t>(offset);
    found = head.subspan(at, std::min(head.size() - at, scratch.size()));
  }
  if (found.size() < scratch.size() && file.read_at != nullptr) {
    const long got = file.read_at(file.context, offset, scratch.data(), scratch.size());
    if (got > 0 && static_cast<std::size_t>(got) > found.size()) {
      found = bytes(scratch.data(), static_cast<std::size_t>(got));
    }
  }
  return found;
}

classification classify_exe(const read_ahead_source& file, bytes head, const mz_header& header,
                            bool check_sfx) {
  if (!header.signature) return {CAT_MISNAMED};
  if (auto found = pklite_header(head)) return *found;
  const whole_head_hits hits = scan_whole_head(head, check_sfx);
  if (auto found = first_match(head, EARLY_PACKER_SEARCHES, hits)) return {*found};
  if (auto found = scrnch_code(head, check_sfx)) return {*found};
  if (check_sfx) {
    // They run the start-up code search and the packer marks as well, so those have
    // nothing left to find after them.
    if (auto found = self_extractor_tests(head, hits)) return {*found};
  } else if (find_signature(head, window_within(head, 97), STARTUP_CODE_NEEDLE) == 0) {
    // A program with compiler start-up code this early was not packed by these.
    if (auto found = first_match(head, HEADER_PACKER_TESTS)) return {*found};
  }
  std::array<std::uint8_t, READ_AHEAD_MAX> scratch;
  if (jumps_to_tinyprog_mark(file, head, scratch)) return {CAT_TINYPROG};
  const std::uint8_t new_header = new_header_signature(
      file, head, header, std::span(scratch).first<NEW_HEADER_SIGNATURE_SIZE>());
  // An LE program runs under DOS through its extender: the entry point still decides.
  if (new_header != NEW_HEADER_NONE && new_header != NEW_HEADER_LE) {
    return {CAT_NEW_EXE, 0, new_header};
  }
  return {entry_point_code(file, head, header, std::span(scratch).first<2>()), 0, new_header};
}

std::size_t exe_reads_past_head(bytes head, const mz_header& header,
                                std::span<read_past_head, EXE_READS_PAST_HEAD_MAX> out) {
  if (!header.signature) return 0;
  std::size_t count = 0;
  auto add = [&](std::optional<std::uint64_t> offset, std::size_t size) {
    if (offset && !head_holds(head, *offset, size)) out[count++] = {*offset, size};
  };
  // In the order classify_exe tries them; each read is made only when the tests before it
  // did not decide, so this is every read it can make.
  add(tinyprog_mark_offset(head), READ_AHEAD_MAX);
  add(header.new_header_offset, NEW_HEADER_SIGNATURE_SIZE);
  add(entry_point_offset(header), 2);
  return count;
}
