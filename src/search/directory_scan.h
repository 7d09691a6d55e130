// Scanning a directory for EXE and COM files, walking its subdirectories, the keyboard pause.
#pragma once

#include <string>

// Reports every EXE and COM file of the directory `prefix` that matches `pattern`.
void scan_directory(const std::string& pattern, const std::string& prefix);
// Scans every subdirectory below `prefix` with `pattern`, depth first in pre-order.
void walk_subdirectories(const std::string& prefix, const std::string& pattern);
// Holds the listing at a prompt after a key; returns to go on, ends the run on Escape.
void pause_or_quit();
