// Which names are archives: the endings --archives opens, and the pattern extensions that
// can match them.
#include "search/archive_names.h"

#include <algorithm>
#include <string>

#include "dos/dos_text.h"
#include "dos/dos_wildcard.h"

namespace {

constexpr std::string_view ARCHIVE_ENDINGS[] = {
    ".ZIP", ".LZH", ".LHA", ".7Z",     ".RAR",     ".CAB",     ".ISO", ".TAR",
    ".TGZ", ".ARJ", ".ARC", ".PAK",    ".ZOO",     ".TAR.GZ",  ".TAR.BZ2", ".TAR.XZ"};
// The last extension of each ending, as a file pattern names it.
constexpr std::string_view ARCHIVE_EXTENSIONS[] = {
    ".ZIP", ".LZH", ".LHA", ".7Z",  ".RAR", ".CAB", ".ISO", ".TAR",
    ".TGZ", ".ARJ", ".ARC", ".PAK", ".ZOO", ".GZ",  ".BZ2", ".XZ"};

}  // namespace

bool has_archive_ending(std::string_view name) {
  return std::any_of(std::begin(ARCHIVE_ENDINGS), std::end(ARCHIVE_ENDINGS),
                     [name](std::string_view ending) {
                       return ends_with_ignoring_case(name, ending);
                     });
}

bool archive_extension_accepted(std::string_view extension) {
  const std::string pattern = "X" + std::string(extension);
  return std::any_of(std::begin(ARCHIVE_EXTENSIONS), std::end(ARCHIVE_EXTENSIONS),
                     [&pattern](std::string_view candidate) {
                       return dos_name_matches(pattern, "X" + std::string(candidate));
                     });
}
