// Fuzz target for find_signature and find_each_signature against a plain position-by-position
// search. Input: a byte picking one of the classifiers' needle lists (and the first of up to
// eight one-needle lists for the one-pass search), the window as a little-endian word, the data.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>

#include "classify/classify_fixtures.h"
#include "classify/needles.h"
#include "classify/signature_passes.h"
#include "classify/signature_search.h"
#include "fuzz_checks.h"

namespace {

const needle_list LISTS[] = {PKLITE_HACKED_EXE_NEEDLE,
                             PKLITE_HACKED_COM_NEEDLE,
                             STARTUP_CODE_NEEDLE,
                             DECRYPTOR_NEEDLE,
                             OUT_OF_MEMORY_NEEDLE,
                             PKLITE_NAME_NEEDLES,
                             PKWARE_NEEDLE,
                             PKARC_NEEDLE,
                             ARJ_SFX_NEEDLE,
                             NOGATE_NEEDLE,
                             DWC_NEEDLE,
                             SEZ_NEEDLE,
                             LARC_NEEDLE,
                             HYPER_NEEDLE,
                             LHARC_SFX_NEEDLES,
                             LHARC_NAME_NEEDLES,
                             OVERWRITE_NEEDLES};

// The lists of one needle, as the one-pass search takes them.
const needle_list SINGLE_LISTS[] = {PKLITE_HACKED_EXE_NEEDLE, PKLITE_HACKED_COM_NEEDLE,
                                    STARTUP_CODE_NEEDLE,      DECRYPTOR_NEEDLE,
                                    OUT_OF_MEMORY_NEEDLE,     PKWARE_NEEDLE,
                                    PKARC_NEEDLE,             ARJ_SFX_NEEDLE,
                                    NOGATE_NEEDLE,            DWC_NEEDLE,
                                    SEZ_NEEDLE,               LARC_NEEDLE,
                                    HYPER_NEEDLE};

// Every start position below the window in turn, every needle at each.
std::uint8_t plain_search(bytes data, std::size_t window, needle_list needles) {
  for (std::size_t position = 0; position < window && position < data.size(); ++position) {
    if (data[position] != needles[0].data[0]) continue;
    for (std::size_t k = 0; k < needles.size(); ++k) {
      const needle& candidate = needles[k];
      if (position + candidate.size > data.size()) continue;
      bool equal = true;
      for (std::size_t i = 0; i < candidate.size; ++i) {
        equal = equal && data[position + i] == candidate.data[i];
      }
      if (equal) return static_cast<std::uint8_t>(k + 1);
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const needle_list needles = LISTS[data[0] % std::size(LISTS)];
  const auto window = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  const bytes original(data + 3, size - 3);
  const heap_bytes copy = exact_copy(original);
  const bytes searched = copy.view();

  const std::uint8_t found = find_signature(searched, window, needles);

  require(found == plain_search(searched, window, needles), "differs from the plain search");

  const std::size_t first = data[0] % std::size(SINGLE_LISTS);
  const std::size_t count =
      std::min<std::size_t>(1 + data[0] / 32, std::size(SINGLE_LISTS) - first);
  const std::span<const needle_list> lists(SINGLE_LISTS + first, count);
  std::uint32_t expected = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (plain_search(searched, window, lists[k]) != 0) expected |= 1u << k;
  }
  require(find_each_signature(searched, window, lists) == expected,
          "one-pass search differs from the plain search");
  for (each_signature_pass pass : EACH_SIGNATURE_PASSES) {
    if (!host_runs(pass)) continue;
    require(find_each_signature_by(pass, searched, window, lists) == expected,
            "a way of the one-pass search differs from the plain search");
  }
  return 0;
}
