// Fuzz target for classify_com. Input: a flag byte (bit 0: self-extractor tests), then the head.
#include <cstddef>
#include <cstdint>

#include "classify/classify_fixtures.h"
#include "classify/com_classifier.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool check_sfx = (data[0] & 1) != 0;
  const bytes original(data + 1, size - 1);
  const heap_bytes head = exact_copy(original);

  const std::uint8_t id = classify_com(head.view(), check_sfx).id;

  require(id < CATEGORY_COUNT && kind_can_give(id, KIND_COM), "an id the COM classifier never gives");
  require(check_sfx || !is_sfx_id(id), "a self-extractor without the self-extractor tests");
  return 0;
}
