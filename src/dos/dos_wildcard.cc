// DOS wildcard matching of names, without any host service.
#include "dos/dos_wildcard.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "dos/dos_path.h"
#include "dos/dos_text.h"

namespace {

// DOS wildcards over one name part or extension part: "*" any run of characters,
// "?" one character, or none once the text has ended.
bool part_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lower_ascii(pattern[p]) == lower_ascii(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
  return p == pattern.size();
}

// The part before the last dot and the part after it (empty without a dot).
std::pair<std::string_view, std::string_view> name_and_extension(std::string_view name) {
  const dotted_name parts = split_at_last_dot(name);
  return {parts.base, parts.extension.empty() ? parts.extension : parts.extension.substr(1)};
}

}  // namespace

bool has_wildcard(std::string_view text) {
  // A plain loop: find_first_of calls memchr once for every character of the text.
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '*' || c == '?'; });
}

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  // The pattern of every scan and walk matches any name: no need to take either apart.
  if (pattern == "*.*") return true;
  if (!has_wildcard(pattern)) return equal_ignoring_case(pattern, name);
  auto [pattern_name, pattern_extension] = name_and_extension(pattern);
  auto [name_part, extension_part] = name_and_extension(name);
  return part_matches(pattern_name, name_part) && part_matches(pattern_extension, extension_part);
}
