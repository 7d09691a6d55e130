// DOS wildcard matching of one directory entry's name against a file pattern.
#pragma once

#include <string_view>

// True when `name` matches `pattern` by DOS rules, ignoring ASCII letter case: a pattern
// without "*" or "?" matches that one name; otherwise name part (before the last dot) and
// extension part are matched apart, "*" any run, "?" one character or none at the part's end.
bool dos_name_matches(std::string_view pattern, std::string_view name);
// True when `text` holds "*" or "?".
bool has_wildcard(std::string_view text);
