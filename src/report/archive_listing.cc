// Listing a shown self-extracting archive by running its external archiver (/V).
#include "report/archive_listing.h"

#include <string>
#include <vector>

#include "classify/categories.h"
#include "platform/dos_services.h"

namespace {

// The archiver that lists a category, by its DOS name, and its list command.
struct viewer_command {
  const char* program = nullptr;  // no directory, no extension; nullptr: no archiver
  const char* argument = nullptr;
};

// A category that has an archiver. With `presence_file` set, `viewer` applies
// when find_on_path finds that file, and `fallback` otherwise.
struct viewer_row {
  int id;
  bool com_too;  // the row holds for COM files as well as EXE files
  viewer_command viewer;
  const char* presence_file = nullptr;
  viewer_command fallback = {};
};

constexpr viewer_row VIEWER_TABLE[] = {
    {CAT_ARJ_SFX, false, {"ARJ", "l"}},
    {CAT_ZIP_SFX, false, {"PKUNZIP", "-v"}, "PKUNZIP.EXE", {"PAK", "l"}},
    {CAT_LHARC_SFX, true, {"LHARC", "l"}},
    {CAT_PAK_SFX, false, {"PAK", "l"}},
    {CAT_ARC_SFX, false, {"PAK", "l"}},
    {CAT_LARC_SFX, true, {"LHARC", "l"}},
    {CAT_HYPER_SFX, false, {"HYPER", "-v"}},
    {CAT_LHA_SFX, false, {"LHA", "l"}, "LHA.EXE", {"LHARC", "l"}},
};

// The archiver for category `id` of this kind; the presence test is made anew
// on every call, so nothing of one file's outcome carries over to the next.
viewer_command choose_viewer(int id, file_kind kind) {
  for (const viewer_row& row : VIEWER_TABLE) {
    if (row.id != id || (kind == KIND_COM && !row.com_too)) continue;
    if (row.presence_file != nullptr && !find_on_path(row.presence_file)) return row.fallback;
    return row.viewer;
  }
  return {};
}

}  // namespace

bool list_archive_contents(int id, file_kind kind, const std::string& full_path,
                           child_output* capture) {
  viewer_command viewer = choose_viewer(id, kind);
  if (viewer.program == nullptr) return false;
  // Element 0 stands in the place of the program's own name.
  const std::vector<std::string> args = {" ", viewer.argument, full_path};
  if (capture != nullptr) {
    return run_and_capture(viewer.program, args, ARCHIVE_LISTING_LIMIT, *capture) != -1;
  }
  // The report line must reach the output before anything the archiver writes.
  flush_output();
  int result = run_and_wait(viewer.program, args);
  // Only whether the archiver ran counts, not how it ended.
  if (result != -1) write_output("\n");
  return result != -1;
}
