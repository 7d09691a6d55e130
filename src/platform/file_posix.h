// What the POSIX file services offer beyond the DOS services: for the platform and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_services.h"

// The host path for a DOS-style path the program built: "\" becomes "/";
// nothing when the path carries a drive, which this host has not.
std::optional<std::string> host_path(std::string_view dos_path);
// Opens the regular file `name` relative to the directory `directory_fd` (AT_FDCWD for the
// current one) read-only; every file is opened here. On failure `error` is the errno value,
// or 0 when what is there is not a regular file.
std::optional<dos_file> open_file_at(int directory_fd, const char* name, int& error);
// The failure that the errno value `error` stands for; 0 stands for what is not a regular file.
failure failure_of(int error);
// Moves the position to `offset` from the start; false on failure. Only the tests move it.
bool seek_file(dos_file& file, std::uint64_t offset);
