// ZIP archives as the DOS tools wrote them, read where they hold a shrunk, reduced or
// imploded member: the central directory found from the end, each member's local header,
// and the members stored, shrunk, reduced, imploded or deflated.
#pragma once

#include "dos/packed_archive.h"

// Takes a ZIP archive (or a self-extractor holding one, its end record within the file's last
// 64 KiB) only when one of its members is shrunk, reduced or imploded; the others are left
// to the archive library.
extern const packed_format ZIP_FORMAT;
