// A byte source over bytes in memory, for the tests of the archive formats. Test-only.
#pragma once

#include <cstdint>
#include <span>

#include "dos/packed_archive.h"

// A source reading `data`, which must outlive it.
byte_source memory_source(std::span<const std::uint8_t> data);
