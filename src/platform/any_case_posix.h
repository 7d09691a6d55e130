// Directory components typed in another letter case than the host stores them. POSIX only.
#pragma once

#include <string>

// When `path` does not exist as typed, finds its directory components (all of them with
// `whole`, else all but the last) in any letter case and puts the result in `resolved`.
// False when nothing other than `path` itself was found.
bool resolve_any_case(const std::string& path, bool whole, std::string& resolved);
