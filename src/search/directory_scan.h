// Scanning a directory for EXE and COM files, walking its subdirectories, the keyboard pause.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "search/target.h"

// Reports every EXE and COM file that matches the target's pattern in the directory of its
// prefix (as typed) and, with `recurse`, in every subdirectory below it, depth first in
// pre-order; warns of what it cannot read, and of a target that names a file it does not find.
// `names_after` are the literal names of the targets that follow a literal pattern in the
// same directory, for the files to be read ahead.
void scan_target(const search_target& target, bool recurse,
                 std::span<const std::string> names_after = {});
// Scans every target in order.
void scan_targets(const std::vector<search_target>& targets, bool recurse);
// Holds the listing at a prompt after a key; returns to go on, ends the run on Escape.
void pause_or_quit();
