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
// The same into `host`, reusing its storage; false for a drive.
bool make_host_path(std::string_view dos_path, std::string& host);
// Reads until `size` bytes are in, the file ends or a read fails; pread from `offset`
// when it is given. The count read, or -1 when the first read fails.
long read_fully(int handle, const std::uint64_t* offset, std::uint8_t* out, std::size_t size);
// The failure that the errno value `error` stands for; 0 stands for what is not a regular file.
failure failure_of(int error);
