// Fuzz target of the static-Huffman LZ decoder of LHA and ARJ. Input: a byte picking the
// parameters (-lh4- to -lh7-, ARJ), the size (see fuzz_size), then the packed data.
#include "decoder_checks.h"
#include "dos/lz_huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr const lz_huffman_params* PARAMS[] = {&LH4_PARAMS, &LH5_PARAMS, &LH6_PARAMS, &LH7_PARAMS,
                                                        &ARJ_PARAMS};
  const lz_huffman_params& params = *PARAMS[data[0] % 5];
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  check_decoder([&params](auto packed, auto member_size, auto limit, auto& out) {
    return decode_lz_huffman(packed, member_size, limit, params, out);
  }, input.subspan(2), fuzz_size(input), FUZZ_LIMIT);
  return 0;
}
