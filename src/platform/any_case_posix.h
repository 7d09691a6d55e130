// Directory components typed in another letter case than the host stores them. POSIX only.
#pragma once

#include <string>

// When `path` does not exist as typed, finds its directory components (all of them with
// `whole`, else all but the last) in any letter case and puts the result in `resolved`.
// False when nothing other than `path` itself was found.
bool resolve_any_case(const std::string& path, bool whole, std::string& resolved);
// Opens `path` as resolve_any_case finds it, with `flags`; -1 when it is not found or does not
// open. The directory resolved last is kept for the next call; when the kept resolution no
// longer opens (a directory renamed during the run), the path is resolved anew.
int open_any_case(const std::string& path, bool whole, int flags);
// Forgets the kept resolution.
void forget_any_case_resolutions();
