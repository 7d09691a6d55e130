// The category of a file named .EXE, from its head and at most three small reads further on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "classify/byte_view.h"
#include "classify/categories.h"
#include "classify/mz_header.h"

// Where the EXE classifier reads bytes beyond the head.
struct read_ahead_source {
  void* context = nullptr;
  // Reads up to `size` bytes at `offset` from the start; the count read (may be short), or -1.
  long (*read_at)(void* context, std::uint64_t offset, std::uint8_t* out,
                  std::size_t size) = nullptr;
};

// Up to `scratch.size()` bytes at `offset`: from `head` when it holds them all, else read from
// `file` into `scratch`; where the file ends first or the read fails, whichever of the two
// holds more (possibly none).
bytes bytes_up_to(const read_ahead_source& file, bytes head, std::uint64_t offset,
                  std::span<std::uint8_t> scratch);

// The category of an .EXE file whose first bytes are `head` (exactly the bytes read) and
// whose header is parse_mz_header(head); `check_sfx` adds the self-extractor tests. Reads at
// most 7, 4 and 2 bytes from `file`, only where `head` stops short.
classification classify_exe(const read_ahead_source& file, bytes head, const mz_header& header,
                            bool check_sfx);
// The same, parsing the header itself.
inline classification classify_exe(const read_ahead_source& file, bytes head, bool check_sfx) {
  return classify_exe(file, head, parse_mz_header(head), check_sfx);
}

// The bytes read at the new-header offset: enough for "PE" and its two zero bytes.
inline constexpr std::size_t NEW_HEADER_SIGNATURE_SIZE = 4;

// A read classify_exe may make past the head: `size` bytes at `offset`.
struct read_past_head {
  std::uint64_t offset = 0;
  std::size_t size = 0;
};
inline constexpr std::size_t EXE_READS_PAST_HEAD_MAX = 3;
// Every read classify_exe(file, head, header, ...) may make from `file`, whatever the file
// holds past the head and whether or not the self-extractor tests are on; their count.
std::size_t exe_reads_past_head(bytes head, const mz_header& header,
                                std::span<read_past_head, EXE_READS_PAST_HEAD_MAX> out);
