// Fuzz target for classify_exe. Input: a flag byte (bit 0: self-extractor tests, bit 1: every
// read-ahead fails), the count of bytes read as a little-endian word (cut to the file's length
// and to 18000), then the file. The head is a heap copy of the file's first bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "classify/exe_classifier.h"
#include "fuzz_checks.h"

namespace {

constexpr std::size_t HEAD_MAX = 18000;

struct read_request {
  std::uint64_t offset = 0;
  std::size_t size = 0;
};

// The file behind the head; records up to four read-aheads (one more than may come).
struct fuzz_file {
  bytes contents;
  bool fails = false;
  read_request requests[4] = {};
  std::size_t request_count = 0;
};

long read_at(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  auto& file = *static_cast<fuzz_file*>(context);
  require(file.request_count < 4, "more than three read-aheads");
  file.requests[file.request_count++] = {offset, size};
  if (file.fails) return -1;
  if (offset >= file.contents.size()) return 0;
  const std::size_t count =
      std::min<std::size_t>(size, file.contents.size() - static_cast<std::size_t>(offset));
  std::memcpy(out, file.contents.data() + offset, count);
  return static_cast<long>(count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool check_sfx = (data[0] & 1) != 0;
  fuzz_file file{bytes(data + 3, size - 3), (data[0] & 2) != 0};
  const std::size_t n = std::min<std::size_t>(
      {static_cast<std::size_t>(data[1] | data[2] << 8), file.contents.size(), HEAD_MAX});
  const auto head = exact_copy(file.contents.first(n));

  const std::uint8_t id = classify_exe({&file, &read_at}, bytes(head.get(), n), check_sfx).id;

  require(id < CATEGORY_COUNT && kind_can_give(id, KIND_EXE),
          "an id the EXE classifier never gives");
  require(check_sfx || !is_sfx_id(id), "a self-extractor without the self-extractor tests");
  require(std::memcmp(head.get(), file.contents.data(), n) == 0, "head changed");
  constexpr std::size_t ORDER[] = {7, 2, 2};
  std::size_t next = 0;
  for (std::size_t i = 0; i < file.request_count; ++i) {
    const read_request& request = file.requests[i];
    while (next < 3 && ORDER[next] != request.size) ++next;
    require(next < 3, "read-aheads not some of 7, 2, 2 in order");
    ++next;
    require(request.offset + request.size > n, "read ahead of bytes the head holds");
  }
  return 0;
}
