// Test-only helpers of the archive format tests: sample data, the other archivers run as
// oracles, and a format walked and decoded over bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/packed_archive.h"

using byte_vector = std::vector<std::uint8_t>;

// `size` bytes like a program's: text with repeats near and far, runs and noise, the same for
// the same `seed`.
byte_vector sample_with_repeats(std::size_t size, unsigned seed);
byte_vector file_bytes(const std::string& path);
void write_bytes(const std::string& path, const byte_vector& bytes);
std::string shell_quoted(const std::string& text);
// Runs `command` with /bin/sh: what it wrote on standard output; `status` gets its exit status.
byte_vector shell_output(const std::string& command, int* status = nullptr);
// A source over `bytes`, which must outlive it.
byte_source memory_source(const byte_vector& bytes);

struct walk_result {
  std::vector<packed_member> members;
  member_step last = MEMBER_END;  // MEMBER_END or MEMBER_BROKEN
};
// Every member from `cursor` on (at most 10000).
walk_result walk_members(const packed_format& format, const byte_source& source, walk_cursor cursor);
// Reads `member`'s packed bytes from `source` and decodes them.
decode_status decode_member(const packed_format& format, const byte_source& source,
                            const packed_member& member, std::size_t limit, byte_vector& out);
