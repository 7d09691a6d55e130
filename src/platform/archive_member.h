// What every archive reader tells of an archive: how a call went, the member it is at, and
// the bytes it may still decompress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Decompressed bytes allowed for an archive on disk and everything inside it.
struct archive_budget {
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
};

// How a call on an archive went.
enum archive_status : std::uint8_t {
  ARCHIVE_STATUS_OK,
  ARCHIVE_STATUS_END,             // no further member
  ARCHIVE_STATUS_DAMAGED,         // this member cannot be read; the next one may
  ARCHIVE_STATUS_BROKEN,          // the archive cannot be read on
  ARCHIVE_STATUS_OVER_BUDGET,     // reading on would pass the budget's limit
  ARCHIVE_STATUS_OVER_MEMORY,     // reading on needs more memory than an archive may take
  ARCHIVE_STATUS_UNREADABLE,      // the file could not be opened at all (open only)
  ARCHIVE_STATUS_UNKNOWN_FORMAT,  // no format the library reads (open only)
};

// The member an archive is at.
struct member_header {
  std::string path;                   // as stored in the archive; never used to open anything
  bool regular = false;               // a regular file (no directory, link or device)
  std::optional<std::uint64_t> size;  // uncompressed size, when the archive tells it
};
