// Fuzz target for split_path, join_path, make_directory_prefix and make_file_pattern. Input: a
// flag byte (bit 0: the DOS limits, else the host's), then the target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos_path.h"
#include "fuzz_checks.h"
#include "search/target.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_separator(std::string_view text) { return text.find_first_of("\\/") != text.npos; }

// The 20 extensions a pattern may carry, written out one by one. The table check compares
// all four characters of a four-character extension, so the three short entries are also
// accepted with the table's filler blanks after them (".E* ", ".*  ", ".* ").
bool in_extension_list(std::string_view extension) {
  static constexpr std::string_view ACCEPTED[] = {
      ".*",   ".COM", ".EXE", ".C*",  ".CO*", ".E*",  ".EX*", ".???", ".C??", ".CO?",
      ".C?M", ".E??", ".EX?", ".E?E", ".?OM", ".??M", ".?XE", ".??E", ".?O?", ".?X?"};
  if (extension.size() > 4) return false;
  std::size_t end = extension.find_last_not_of(' ');
  std::string_view unpadded = extension.substr(0, end == extension.npos ? 0 : end + 1);
  for (std::string_view accepted : ACCEPTED) {
    if (unpadded == accepted) return true;
  }
  return false;
}

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The part of `path` after its last separator.
std::string_view last_component(std::string_view path) {
  std::size_t separator = path.find_last_of("\\/");
  return separator == path.npos ? path : path.substr(separator + 1);
}

bool same_parts(const path_parts& a, const path_parts& b) {
  return a.drive == b.drive && a.directory == b.directory && a.name == b.name &&
         a.extension == b.extension;
}

// What holds for every split of `target`: limits, order, and the rules of each component.
void check_split(std::string_view target, const path_limits& limits, const path_parts& parts) {
  std::size_t first = target.find_first_not_of(' ');
  std::string_view used = first == target.npos ? std::string_view() : target.substr(first);
  used = used.substr(0, limits.input);

  require(parts.drive.size() <= limits.drive && parts.directory.size() <= limits.directory &&
              parts.name.size() <= limits.name && parts.extension.size() <= limits.extension,
          "a component longer than its limit");

  require(parts.drive.empty() == !(used.size() >= 2 && used[1] == ':'),
          "a drive without a colon as second character, or a colon without a drive");
  require(parts.drive.empty() || parts.drive == used.substr(0, 2), "drive not the first two");

  // Each component is taken in order from the characters used; where one was cut, the
  // next starts at a place this check does not know.
  std::size_t at = parts.drive.size();
  require(used.substr(at, parts.directory.size()) == parts.directory, "directory out of place");
  bool directory_cut = parts.directory.size() == limits.directory;
  if (!directory_cut) {
    at += parts.directory.size();
    require(used.substr(at, parts.name.size()) == parts.name, "name out of place");
    if (parts.name.size() < limits.name) {
      at += parts.name.size();
      require(used.substr(at, parts.extension.size()) == parts.extension,
              "extension out of place");
    }
    require(used.find_last_of("\\/") == used.npos || used.find_last_of("\\/") < at,
            "a separator after the directory");
  }

  // The drive is never cut: it is two characters and both limits keep two.
  const std::string joined = parts.drive + parts.directory + parts.name + parts.extension;
  if (parts.directory.size() < limits.directory && parts.name.size() < limits.name &&
      parts.extension.size() < limits.extension) {
    require(joined == used, "nothing was cut but the components are not the target");
  }
  if (joined.size() == used.size()) require(joined == used, "components differ from the target");

  require(!has_separator(parts.name) && !has_separator(parts.extension),
          "a separator in the name or the extension");
  require(parts.extension.empty() ||
              (parts.extension[0] == '.' && parts.extension.find('.', 1) == std::string::npos),
          "an extension that is not one dot and what follows it");
  require(!parts.extension.empty() || parts.name.find('.') == std::string::npos,
          "a dot in a name without an extension");
  require(parts.name != "." && parts.name != "..", "\".\" or \"..\" as the name");
  if (!directory_cut && !parts.directory.empty() && !is_separator(parts.directory.back())) {
    std::string_view last = last_component(parts.directory);
    require(last == "." || last == "..",
            "a directory that ends in neither a separator nor \".\" or \"..\"");
    require(parts.name.empty(), "a name after a directory that ends in \".\" or \"..\"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const path_limits& limits = (data[0] & 1) != 0 ? DOS_PATH_LIMITS : HOST_PATH_LIMITS;
  const std::string target(reinterpret_cast<const char*>(data + 1), size - 1);

  const path_parts parts = split_path(target, limits);
  check_split(target, limits, parts);

  // The DOS split is the host's split of the first 80 characters, each component cut.
  {
    std::size_t first = target.find_first_not_of(' ');
    std::string_view used = first == target.npos
                                ? std::string_view()
                                : std::string_view(target).substr(first, DOS_PATH_LIMITS.input);
    const path_parts dos = split_path(target, DOS_PATH_LIMITS);
    const path_parts host = split_path(used, HOST_PATH_LIMITS);
    require(dos.drive == host.drive.substr(0, DOS_PATH_LIMITS.drive) &&
                dos.directory == host.directory.substr(0, DOS_PATH_LIMITS.directory) &&
                dos.name == host.name.substr(0, DOS_PATH_LIMITS.name) &&
                dos.extension == host.extension.substr(0, DOS_PATH_LIMITS.extension),
            "the DOS split is not the host split cut to the DOS limits");
  }

  // Joining puts a "\" only after a directory that does not end in a separator.
  const std::string joined = join_path(parts.drive, parts.directory, parts.name, parts.extension);
  const bool separator_added = !parts.directory.empty() && !is_separator(parts.directory.back());
  require(joined == parts.drive + parts.directory + (separator_added ? "\\" : "") + parts.name +
                        parts.extension,
          "join_path is not drive, directory, separator where needed, name and extension");
  // A cut directory may have taken in a name "." or "..", whose extension then stands alone.
  if (!separator_added && parts.directory.size() < limits.directory) {
    require(same_parts(split_path(joined, limits), parts), "split of the join differs");
  }

  // The prefix is drive and directory, closed where needed by the separator the directory is
  // written with.
  const std::string prefix = make_directory_prefix(target, limits);
  std::string expected_prefix = join_path(parts.drive, parts.directory, "", "");
  if (separator_added) expected_prefix.back() = heading_separator(parts.directory);
  require(prefix == expected_prefix, "prefix not drive+directory");
  require(prefix.empty() || is_separator(prefix.back()) || prefix.back() == ':',
          "a prefix that ends in neither a separator nor a colon");
  require(prefix.empty() || prefix.back() != ':' || prefix == parts.drive,
          "a prefix ending in a colon that is more than the drive");
  require(prefix.empty() == (parts.drive.empty() && parts.directory.empty()),
          "an empty prefix with a drive or a directory");

  // A refused extension ends the run, so the pattern is made only for accepted ones.
  const std::string extension = upper_ascii(parts.extension);
  require(extension_accepted(extension) == in_extension_list(extension),
          "extension check differs from the list of accepted extensions");
  const std::string raw = target.substr(0, 8);
  require(extension_accepted(raw) == in_extension_list(raw),
          "extension check differs from the list on a raw string");
  if (!parts.extension.empty() && !in_extension_list(extension)) return 0;

  const std::string pattern = make_file_pattern(target, limits);
  require(pattern == (parts.name.empty() ? "*" : parts.name) +
                         (parts.extension.empty() ? ".*" : extension),
          "pattern not the name (or \"*\") and the upper-cased extension (or \".*\")");
  require(!has_separator(pattern), "a separator in the pattern");
  require(pattern.size() <= limits.name + limits.extension, "pattern too long");

  // The search path, prefix then pattern, splits back into the two where it fits the limits.
  const std::string search = prefix + pattern;
  if (prefix.size() - parts.drive.size() <= limits.directory && search.size() <= limits.input) {
    const path_parts again = split_path(search, limits);
    require(join_path(again.drive, again.directory, "", "") == prefix &&
                again.name + again.extension == pattern,
            "the search path does not split into the prefix and the pattern");
  }
  return 0;
}
