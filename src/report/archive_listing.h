// Listing a shown self-extracting archive through its external archiver (/V).
#pragma once

#include <string>

#include "classify/categories.h"

// Under /V, runs the archiver that lists category `id` of this kind on `full_path` (the host
// path of the file, as found_file_path gives it) and waits for it; does nothing without /V or
// for a category without an archiver.
void list_archive_contents(int id, file_kind kind, const std::string& full_path);
