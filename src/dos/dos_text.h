// ASCII letter case of DOS names and options: only the 26 letters change, no other byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline void make_upper_ascii(std::string& text) {
  for (char& c : text) c = upper_ascii(c);
}
inline std::string lower_ascii_copy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lower_ascii(c);
  return lower;
}

// True when `a` and `b` are the same but for the letter case of ASCII letters.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// True when `text` ends in `ending`, in any letter case.
inline bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() &&
         equal_ignoring_case(text.substr(text.size() - ending.size()), ending);
}

// Shows control characters as "?", so that a crafted name cannot drive the terminal: the C0
// controls and DEL, and the C1 controls (U+0080 to U+009F) as UTF-8 writes them, each one "?".
inline void replace_control_characters(std::string& text) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) ++i;
    text[kept++] = c1 || byte < 0x20 || byte == 0x7F ? '?' : text[i];
  }
  text.resize(kept);
}
