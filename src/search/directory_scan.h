// Scanning a directory for EXE and COM files, walking its subdirectories, the keyboard pause.
#pragma once

#include <string>

// Reports every EXE and COM file that matches `pattern` in the directory `prefix` (as typed)
// and, with `recurse`, in every subdirectory below it, depth first in pre-order.
void scan_target(const std::string& pattern, const std::string& prefix, bool recurse);
// Holds the listing at a prompt after a key; returns to go on, ends the run on Escape.
void pause_or_quit();
