// Directories held by descriptor, as a walk holds them: the chain from a target's directory
// down to the one searched now. POSIX only.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_services.h"

// The descriptor of `directory`, opened again when it was closed to spare descriptors; -1 when
// it cannot be, or when what stands there now is another directory.
int directory_descriptor(const dos_directory& directory);
// The host path of `name` in `directory`; of the directory itself for an empty name.
std::string host_path_in(const dos_directory& directory, std::string_view name);
// Closes the directory kept open for the next target of the same path; a test hook.
void forget_kept_root();
