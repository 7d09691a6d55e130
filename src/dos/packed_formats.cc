// The table of the archive formats read by EXID's own code.
#include "dos/packed_formats.h"

#include "dos/arc_archive.h"
#include "dos/arj_archive.h"
#include "dos/lzh_archive.h"
#include "dos/zip_archive.h"
#include "dos/zoo_archive.h"

namespace {

// One line per format, the first to take an archive reads it. A ZIP archive is found from its
// end, the others from their start or after a self-extractor's stub; ARC, whose header has the
// least to check, comes last.
const packed_format* const FORMATS[] = {
    &ZIP_FORMAT,
    &ARJ_FORMAT,
    // Only LZH archives with a member the library cannot read; the library reads the others.
    &LZH_FORMAT,
    &ZOO_FORMAT,
    &ARC_FORMAT,
};

}  // namespace

std::span<const packed_format* const> packed_formats() { return FORMATS; }
