// Which names are archives to --archives.
#pragma once

#include <string_view>

// True when `name` ends in an archive ending (.ZIP, .LZH, .ARJ, ... .TAR.XZ), in any letter case.
bool has_archive_ending(std::string_view name);
// True when a file pattern's extension (upper case, with its dot) can match an archive ending.
bool archive_extension_accepted(std::string_view extension);
