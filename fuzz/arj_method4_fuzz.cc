// Fuzz target of ARJ's method 4 decoder. Input: the size (see fuzz_size), then the packed data.
#include "decoder_checks.h"
#include "dos/arj_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> input(data, size);
  check_decoder(decode_arj_method4, input.subspan(2), fuzz_size(input), FUZZ_LIMIT);
  return 0;
}
