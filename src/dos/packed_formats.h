// The archive formats that EXID reads with its own code.
#pragma once

#include <span>

#include "dos/packed_archive.h"

// Every such format, in the order they are offered an archive; the first to take it reads it.
std::span<const packed_format* const> packed_formats();
