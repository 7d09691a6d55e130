// The table of the archive formats read by EXID's own code.
#include "dos/packed_formats.h"

#include "dos/arc_archive.h"
#include "dos/zip_archive.h"

namespace {

// One line per format. A ZIP archive is found from its end, the others from their start or
// after a self-extractor's stub.
const packed_format* const FORMATS[] = {
    &ZIP_FORMAT,
    &ARC_FORMAT,
};

}  // namespace

std::span<const packed_format* const> packed_formats() { return FORMATS; }
