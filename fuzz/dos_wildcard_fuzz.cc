// Fuzz target for dos_name_matches against a table-driven reference matcher. Input: the
// pattern, a zero byte, then the name (without a zero byte the name is empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "dos/dos_wildcard.h"

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_in_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// Upper case for lower and lower for upper, ASCII letters only.
std::string swap_ascii_case(std::string_view text) {
  std::string swapped(text);
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return swapped;
}

// Whether `pattern` matches `text`, with every way of matching tried: matches[p][t] says
// whether pattern from p matches text from t. "?" takes one character, or none at the end.
bool part_reference(std::string_view pattern, std::string_view text) {
  const std::size_t columns = text.size() + 1;
  std::vector<char> matches((pattern.size() + 1) * columns, 0);
  auto at = [&](std::size_t p, std::size_t t) -> char& { return matches[p * columns + t]; };
  at(pattern.size(), text.size()) = 1;
  for (std::size_t p = pattern.size(); p-- > 0;) {
    for (std::size_t t = text.size() + 1; t-- > 0;) {
      const bool more = t < text.size();
      bool result;
      if (pattern[p] == '*') {
        result = at(p + 1, t) || (more && at(p, t + 1));
      } else if (pattern[p] == '?') {
        result = more ? at(p + 1, t + 1) : at(p + 1, t);
      } else {
        result = more && lower_ascii(pattern[p]) == lower_ascii(text[t]) && at(p + 1, t + 1);
      }
      at(p, t) = result;
    }
  }
  return at(0, 0);
}

bool reference_matches(std::string_view pattern, std::string_view name) {
  if (pattern.find_first_of("*?") == pattern.npos) {
    return equal_in_any_case(pattern, name);
  }
  const std::size_t pattern_dot = pattern.rfind('.');
  const std::size_t name_dot = name.rfind('.');
  const std::string_view pattern_extension =
      pattern_dot == pattern.npos ? std::string_view() : pattern.substr(pattern_dot + 1);
  const std::string_view name_extension =
      name_dot == name.npos ? std::string_view() : name.substr(name_dot + 1);
  return part_reference(pattern.substr(0, pattern_dot), name.substr(0, name_dot)) &&
         part_reference(pattern_extension, name_extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view pattern = input.substr(0, zero);
  const std::string_view name =
      zero == input.npos ? std::string_view() : input.substr(zero + 1);

  const bool matched = dos_name_matches(pattern, name);
  require(matched == reference_matches(pattern, name), "differs from the reference matcher");

  // Letter case never matters, on either side.
  require(dos_name_matches(swap_ascii_case(pattern), name) == matched,
          "the pattern's letter case changed the result");
  require(dos_name_matches(pattern, swap_ascii_case(name)) == matched,
          "the name's letter case changed the result");

  // Every pattern matches itself, its wildcards taken as the characters they are.
  require(dos_name_matches(pattern, pattern), "a pattern that does not match itself");

  require(dos_name_matches("*.*", name), "\"*.*\" does not match every name");
  // "*" is a name part alone: it matches the names whose extension part is empty.
  const std::size_t dot = name.rfind('.');
  require(dos_name_matches("*", name) == (dot == name.npos || dot + 1 == name.size()),
          "\"*\" does not match exactly the names with an empty extension part");

  if (pattern.find_first_of("*?") == pattern.npos) {
    require(matched == equal_in_any_case(pattern, name),
            "a pattern without wildcards that is not an equality in any letter case");
    require(dos_name_matches(pattern, swap_ascii_case(pattern)),
            "a pattern without wildcards that misses itself in another letter case");
  }
  return 0;
}
