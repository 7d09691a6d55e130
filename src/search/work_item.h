// What the walk hands out, in the order of the output: files to examine, and the places where
// the report stage prints headings, warnings and the archives of a directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "classify/categories.h"
#include "platform/dos_services.h"
#include "platform/host_directory.h"
#include "report/examine.h"
#include "search/target.h"

enum item_kind : std::uint8_t {
  ITEM_SUBDIRECTORY,    // the walk goes into a subdirectory: it is counted
  ITEM_DIRECTORY,       // a directory's entries follow: its heading is pending
  ITEM_FILE,            // a file to examine as `file`
  ITEM_ARCHIVE,         // a file named as an archive, looked into at the directory's end
  ITEM_DIRECTORY_END,   // the directory's archives are looked into
  ITEM_WARNING,         // what cannot be opened or listed: warned of with `why`
  ITEM_TARGET_END,      // the warning of a target that names a file not found or not examined
};

struct work_item {
  item_kind kind = ITEM_FILE;
  file_kind file = KIND_EXE;
  // --all-names: a name of neither kind, an EXE file only when it begins as a program
  bool needs_program_signature = false;
  // ITEM_TARGET_END: an entry matched the pattern (or a directory could not be listed), and
  // one was examined as a program or an archive
  bool target_matched = false;
  bool target_examined = false;
  std::uint32_t depth = 0;  // ITEM_DIRECTORY: 0 for a target's directory, 1 below it, ...
  std::shared_ptr<const host_directory> directory;  // where the file or directory is
  // The entry's name as found; ITEM_DIRECTORY: the subdirectory's; ITEM_WARNING: the path
  // warned of
  std::string name;
  failure why;         // ITEM_WARNING
  const search_target* target = nullptr;  // ITEM_TARGET_END, and ITEM_DIRECTORY at depth 0
  verdict result;      // ITEM_FILE, once examined
};
