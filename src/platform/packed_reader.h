// The archive-reader seam's side for the formats EXID decodes itself: a format from the table
// walks the member headers, and each member is decoded in memory, its packed bytes read once
// and its decoded bytes counted in the archive's budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/packed_archive.h"
#include "platform/archive_member.h"

// An archive open with one of EXID's own formats, at one of its members.
struct packed_reader {
  const packed_format* format = nullptr;
  byte_source source;
  std::vector<std::uint8_t> memory;  // the archive's bytes, when it was handed over in memory
  walk_cursor cursor;
  archive_budget* budget = nullptr;
  packed_member member;               // the current member
  bool packed_loaded = false;
  std::uint64_t packed_total = 0;     // packed bytes loaded for all its members so far
  std::vector<std::uint8_t> packed;   // its packed bytes, once loaded
  std::vector<std::uint8_t> decoded;  // its first bytes, as far as they were decoded
  bool damaged = false;               // decoding stopped at damaged data
  std::size_t position = 0;           // where the next read starts in `decoded`
  std::string error;
};

// The reader of the first own format that takes the archive in `source`, or null.
std::unique_ptr<packed_reader> open_packed(const byte_source& source, bool self_extractor,
                                           archive_budget& budget);
// The same for an archive in `data`, which the reader takes over when a format takes it.
std::unique_ptr<packed_reader> open_packed_in_memory(std::vector<std::uint8_t>& data,
                                                     bool self_extractor, archive_budget& budget);

// The calls of the archive-reader seam on such a reader.
archive_status next_packed_member(packed_reader& reader, member_header& header);
archive_status read_packed_member(packed_reader& reader, std::uint8_t* out, std::size_t size,
                                  std::size_t& count);
archive_status skip_packed_member(packed_reader& reader, std::uint64_t* counted);
