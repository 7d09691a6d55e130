// Listing a shown self-extracting archive through its external archiver (/V).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "classify/categories.h"
#include "platform/dos_services.h"

// The most of an archiver's listing that is kept when it is captured.
inline constexpr std::size_t ARCHIVE_LISTING_LIMIT = 1024 * 1024;

// Runs the archiver that lists category `id` of this kind on `full_path` (the host path of
// the file) and waits for it (/V); does nothing for a category without an archiver. Its listing goes to standard output, followed by a line
// end, or into `capture` (at most ARCHIVE_LISTING_LIMIT bytes) when that is given. True when
// an archiver ran.
bool list_archive_contents(int id, file_kind kind, const std::string& full_path,
                           child_output* capture = nullptr);
