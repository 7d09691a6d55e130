// DOS wildcard matching of names, without any host service.
#include "platform/dos_wildcard.h"

#include <cstddef>
#include <utility>

namespace {

char fold_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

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
               (pattern[p] == '?' || fold_case(pattern[p]) == fold_case(text[t]))) {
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
std::pair<std::string_view, std::string_view> split_at_last_dot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_case(a[i]) != fold_case(b[i])) return false;
  }
  return true;
}

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  // The pattern of every scan and walk matches any name: no need to take either apart.
  if (pattern == "*.*") return true;
  if (!has_wildcard(pattern)) return equal_ignoring_case(pattern, name);
  auto [pattern_name, pattern_extension] = split_at_last_dot(pattern);
  auto [name_part, extension_part] = split_at_last_dot(name);
  return part_matches(pattern_name, name_part) && part_matches(pattern_extension, extension_part);
}
