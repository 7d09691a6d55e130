// Archive reading in a build without the archive library: nothing can be opened.
#include "platform/archive_reader.h"

struct archive_reader {
  std::string error;
};

void archive_reader_deleter::operator()(archive_reader* reader) const { delete reader; }

bool archive_support() { return false; }

std::string archive_support_failure() { return {}; }

bool lift_archive_memory_bound() { return false; }

namespace {

archive_opened not_supported() {
  archive_opened opened;
  opened.status = ARCHIVE_STATUS_UNKNOWN_FORMAT;
  return opened;
}

}  // namespace

archive_opened open_archive_file(int, const std::string&, archive_budget&, bool) {
  return not_supported();
}

archive_opened open_archive_in_memory(std::vector<std::uint8_t>, archive_budget&, bool) {
  return not_supported();
}

archive_opened open_archive_in_member(archive_reader&, std::span<const std::uint8_t>,
                                      archive_budget&) {
  return not_supported();
}

archive_status next_member(archive_reader&, member_header&) { return ARCHIVE_STATUS_END; }

archive_status read_member(archive_reader&, std::uint8_t*, std::size_t, std::size_t& count) {
  count = 0;
  return ARCHIVE_STATUS_END;
}

archive_status skip_member(archive_reader&, std::uint64_t*) { return ARCHIVE_STATUS_OK; }

const std::string& archive_error(const archive_reader& reader) { return reader.error; }
