// Test-only fixtures for the classifiers: exact heap copies and in-memory files that serve
// read-aheads, beside the crafted heads of head_builder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "classify/byte_view.h"
#include "classify/exe_classifier.h"
#include "classify/head_builder.h"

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
// their sizes must be, in order, some of 7, 4 and 2, each for bytes past the `bytes_read`
// the head held.
const char* read_ahead_fault(const std::vector<read_request>& requests, std::size_t bytes_read);

// Classifies `file` as an EXE whose first `bytes_read` bytes were read (an exact heap copy);
// the rest is reached only through `file`'s read-aheads.
std::uint8_t classify_exe_file(memory_file& file, std::size_t bytes_read, bool check_sfx);
