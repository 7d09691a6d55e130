// What a directory entry is to a search, from the listing and, where it cannot tell, a stat.
#pragma once

#include <string_view>

enum entry_kind { KIND_SKIPPED, KIND_FILE, KIND_DIRECTORY, KIND_LINKED_DIRECTORY };

// A dot file or dot directory, which counts as hidden; "." and ".." do not.
bool is_dot_name(std::string_view name);
// The kind of entry `name` of the directory open as `directory`, whose listing gave it `type`
// (DT_*): only links and entries of unknown type are stat'ed; dangling links and special
// files are skipped.
entry_kind kind_of(int directory, const char* name, unsigned char type);
