// Looking into archives (--archives): their EXE and COM members are examined as files on disk
// are, and archives inside them in turn.
#pragma once

#include <string>

#include "platform/dos_services.h"

// True when a shown file of category `id` is a self-extractor whose archive may be readable.
bool readable_self_extractor(int id);
// Examines the members of the archive `name` that a search of `directory` (printed as `prefix`)
// found. A file that holds no archive format is warned of only when `named_as_archive` (a
// self-extractor may be a stub).
void examine_archive(const dos_directory& directory, const std::string& prefix,
                     const std::string& name, bool named_as_archive);
