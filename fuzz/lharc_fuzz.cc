// Fuzz target of the -lh1-, -lzs- and -lz5- decoders. Input: a byte picking the decoder, the
// size (see fuzz_size), then the packed data.
#include "decoder_checks.h"
#include "dos/lharc_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr decode_status (*DECODERS[])(std::span<const std::uint8_t>, std::uint64_t, std::size_t,
                                               std::vector<std::uint8_t>&) = {decode_lh1, decode_lzs, decode_lz5};
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  check_decoder(DECODERS[data[0] % 3], input.subspan(2), fuzz_size(input), FUZZ_LIMIT);
  return 0;
}
