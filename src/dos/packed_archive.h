// The archive formats of the DOS era read by EXID's own code: each format walks its member
// headers over random access to the archive's bytes, and decodes a member's packed data in
// memory. Pure functions of the bytes given; nothing here opens, writes or allocates without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Random access to an archive's bytes: a file on disk or bytes in memory.
struct byte_source {
  // Reads up to `size` bytes at `offset` into `out`: how many came (fewer only at the end), or
  // -1 on a read error.
  std::function<long(std::uint64_t offset, std::uint8_t* out, std::size_t size)> read_at;
  std::uint64_t size = 0;  // the source's length in bytes
};

// Where a format's walk through an archive stands; its meaning is the format's own.
struct walk_cursor {
  std::uint64_t next = 0;   // usually the offset of the next member header
  std::uint64_t end = 0;    // usually where the member headers end
  std::uint64_t base = 0;   // usually where the archive starts (after a self-extractor's stub)
  std::uint64_t left = 0;   // usually members still to come, where the format counts them
  std::string folder;       // where a format nests members in folders: the next one's ("SUB/")
};

// One member as its header tells it.
struct packed_member {
  std::string path;               // as stored (DOS code page bytes); only ever printed
  bool regular = true;            // false for directories, volume labels and the like
  std::uint64_t size = 0;         // uncompressed size from the header
  std::uint64_t data_offset = 0;  // where its packed data starts in the source
  std::uint64_t packed_size = 0;  // length of the packed data
  int method = 0;                 // the format's own method number
  unsigned flags = 0;             // the format's own bits a decoder needs (ZIP: general purpose)
  // The format's own check of the unpacked bytes (CRC-16 or CRC-32), when its header has one;
  // a decoder that has made all `size` bytes compares it.
  bool has_crc = false;
  std::uint32_t crc = 0;
  // Set when the member cannot be decoded (encrypted, continued in another volume, a method
  // not read): the walk passes it over with a warning giving `why`.
  bool unreadable = false;
  std::string why;
};

// How a step of a walk went.
enum member_step : std::uint8_t {
  MEMBER_FOUND,   // `member` holds the next member
  MEMBER_END,     // no further member
  MEMBER_BROKEN,  // the headers cannot be read on; the members found so far stand
};

// How decoding a member went.
enum decode_status : std::uint8_t {
  DECODE_OK,       // `out` holds the member's first min(size, limit) bytes
  DECODE_DAMAGED,  // the packed data is not a valid stream; `out` holds what came before
};

// Decodes `member` from its packed bytes `packed` into `out` (cleared first), stopping once
// `limit` bytes or the member's size have come, whichever is less.
using member_decoder = decode_status (*)(const packed_member& member,
                                         std::span<const std::uint8_t> packed, std::size_t limit,
                                         std::vector<std::uint8_t>& out);

// A format read by EXID's own code.
struct packed_format {
  const char* name;  // for tests and messages: "ARJ", "ARC", ...
  // Sets where the walk through the archive in `source` starts; false when this format does
  // not take it. With `self_extractor` the archive may lie after a program stub and is
  // searched for there.
  bool (*start)(const byte_source& source, bool self_extractor, walk_cursor& cursor);
  // The next member, and the cursor moved past it.
  member_step (*next)(const byte_source& source, walk_cursor& cursor, packed_member& member);
  member_decoder decode;
};
