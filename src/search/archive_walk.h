// Looking into archives (--archives): their EXE and COM members are examined as files on disk
// are, and archives inside them in turn.
#pragma once

#include <memory>
#include <string>

#include "platform/host_directory.h"
#include "search/scan_context.h"

// True when a shown file of category `id` is a self-extractor whose archive may be readable.
bool readable_self_extractor(int id);
// Examines and reports the members of the archive `name` of `directory` (printed as `prefix`).
// A file that holds no archive format is warned of only when `named_as_archive` (a
// self-extractor may be a stub). Sets the context's exit code when the run ends in it.
void examine_archive(scan_context& context, const std::shared_ptr<const host_directory>& directory,
                     const std::string& prefix, const std::string& name, bool named_as_archive);
