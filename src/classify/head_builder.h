// Test-only fixtures for the classifiers: crafted file heads, exact heap copies, in-memory files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "classify/byte_view.h"
#include "classify/exe_classifier.h"
#include "classify/signature_search.h"

// The MZ header fields the classifiers read; zero unless set.
struct mz_fields {
  std::uint16_t header_paragraphs = 0;  // 0x08
  std::uint16_t checksum = 0;           // 0x12
  std::uint16_t initial_ip = 0;         // 0x14
  std::uint16_t initial_cs = 0;         // 0x16
  std::uint16_t relocation_offset = 0;  // 0x18
};

// Builds a file head byte by byte; zero-filled wherever nothing was put.
struct head_builder {
  std::vector<std::uint8_t> data;

  // Puts `raw` at `offset`, growing the head as needed.
  head_builder& put(std::size_t offset, std::string_view raw);
  // Puts the bytes of `signature` at `offset`.
  head_builder& put(std::size_t offset, const needle& signature);
  head_builder& put_u16le(std::size_t offset, std::uint16_t value);
  // Cuts or zero-pads the head to `size` bytes.
  head_builder& cut(std::size_t size);
  // "MZ" and `fields`, zero-padded to the 0x1C bytes of a formatted header.
  head_builder& mz(const mz_fields& fields = {});
  // A near jump (E9) at 0x20 with `displacement`.
  head_builder& jump_at_0x20(std::uint16_t displacement);
  // `offset` as the new-header offset at 0x3C.
  head_builder& new_header_at(std::uint16_t offset);
  bytes view() const { return data; }
};

// Exactly `size` bytes on the heap, so that the sanitizer build catches a read past the end.
struct heap_bytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  bytes view() const { return {data.get(), size}; }
};

// A heap copy of `from` with nothing after it.
heap_bytes exact_copy(bytes from);

// One read-ahead the classifier asked for.
struct read_request {
  std::uint64_t offset = 0;
  std::size_t size = 0;
  bool operator==(const read_request&) const = default;
};

// A file in memory that serves read-aheads and records each one asked for.
struct memory_file {
  std::vector<std::uint8_t> contents{};
  bool fails = false;  // every read returns -1
  std::vector<read_request> requests{};
  read_ahead_source source() { return {this, &read_at}; }
  static long read_at(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t size);
};

// What is wrong with the read-aheads a classification asked for, or nullptr when nothing is:
// their sizes must be, in order, some of 7, 2 and 2, each for bytes past the `bytes_read`
// the head held.
const char* read_ahead_fault(const std::vector<read_request>& requests, std::size_t bytes_read);

// Classifies `file` as an EXE whose first `bytes_read` bytes were read (an exact heap copy);
// the rest is reached only through `file`'s read-aheads.
std::uint8_t classify_exe_file(memory_file& file, std::size_t bytes_read, bool check_sfx);
