// The status line of a long run on standard error: files examined, directories read, files a
// second and the directory being read, redrawn at most ten times a second.
#pragma once

#include <string_view>

// Starts the status line; without it the calls below do nothing.
void start_progress();
// The scan starts reading the directory printed as `prefix`.
void progress_directory(std::string_view prefix);
// A file has been examined.
void progress_file();
// Erases the status line for good.
void end_progress();
