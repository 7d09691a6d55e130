// Reading archives without writing anything: their members in the archive's order, each
// member's data as a stream. One implementation per build, with or without the archive library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/archive_member.h"
#include "platform/dos_services.h"

struct archive_reader;  // the open archive, private to the implementation
struct archive_reader_deleter {
  void operator()(archive_reader* reader) const;
};
using archive_reader_ptr = std::unique_ptr<archive_reader, archive_reader_deleter>;

// An opened archive, or why it is not.
struct archive_opened {
  archive_reader_ptr reader;  // set exactly when `status` is ARCHIVE_STATUS_OK
  archive_status status = ARCHIVE_STATUS_OK;
  std::string error;          // the library's message when the archive could not be opened
  failure why;                // ARCHIVE_STATUS_UNREADABLE: why the file could not be opened
};

// True when this build reads archives.
bool archive_support();
// Called when an allocation fails, on any thread: true when it failed for the bound on the
// memory of the archives being read, which is lifted so that the allocation can be made, and
// every call on those archives then gives ARCHIVE_STATUS_OVER_MEMORY.
bool lift_archive_memory_bound();
// Why this build could not load its archive library, in the loader's words; empty when it
// could, or when the build has no archive support at all.
std::string archive_support_failure();

// Opens the archive in the file `name` of the directory open as `directory_fd`, read-only and
// opened as every examined file is; seeks within it. With `self_extractor` the archive may
// follow a program stub. EXID's own formats are offered the archive first, the library after.
archive_opened open_archive_file(int directory_fd, const std::string& name,
                                 archive_budget& budget, bool self_extractor = false);
// Opens the archive held in `data`, which the reader keeps.
archive_opened open_archive_in_memory(std::vector<std::uint8_t> data, archive_budget& budget,
                                      bool self_extractor = false);
// Opens the archive that is the current member of `outer`: first the bytes `already_read`
// from the member's start, then the rest of its data. It cannot seek, so only the library
// reads it.
archive_opened open_archive_in_member(archive_reader& outer,
                                      std::span<const std::uint8_t> already_read,
                                      archive_budget& budget);

// Moves to the next member; ARCHIVE_STATUS_END after the last one.
archive_status next_member(archive_reader& reader, member_header& member);
// Reads up to `size` bytes of the current member's data on from where the last read ended;
// `count` is how many came (fewer only at the member's end).
archive_status read_member(archive_reader& reader, std::uint8_t* out, std::size_t size,
                           std::size_t& count);
// Passes over the rest of the current member: by seeking where the format allows, else by
// reading it within the budget. With `counted`, reads it and adds its byte count there.
archive_status skip_member(archive_reader& reader, std::uint64_t* counted = nullptr);
// The library's message for the last call that did not go well.
const std::string& archive_error(const archive_reader& reader);
