// Fuzz target for classify_exe. Input: a flag byte (bit 0: self-extractor tests, bit 1: every
// read-ahead fails), the count of bytes read as a little-endian word (cut to the file's length
// and to 18000), then the file. The head is a heap copy of the file's first bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "classify/classify_fixtures.h"
#include "classify/exe_classifier.h"
#include "fuzz_checks.h"

constexpr std::size_t HEAD_MAX = 18000;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool check_sfx = (data[0] & 1) != 0;
  memory_file file{std::vector<std::uint8_t>(data + 3, data + size), (data[0] & 2) != 0};
  const std::size_t n = std::min<std::size_t>(
      {static_cast<std::size_t>(data[1] | data[2] << 8), file.contents.size(), HEAD_MAX});
  const heap_bytes head = exact_copy(bytes(file.contents).first(n));

  const std::uint8_t id = classify_exe(file.source(), head.view(), check_sfx).id;

  require(id < CATEGORY_COUNT && kind_can_give(id, KIND_EXE),
          "an id the EXE classifier never gives");
  require(check_sfx || !is_sfx_id(id), "a self-extractor without the self-extractor tests");
  require(file.requests.size() <= 3, "more than three read-aheads");
  const char* fault = read_ahead_fault(file.requests, n);
  require(fault == nullptr, fault != nullptr ? fault : "");
  return 0;
}
