// The walk through an archive: members in the archive's order, EXE and COM files examined
// from their decompressed data, archives inside archives to a depth of three.
#include "search/archive_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "classify/categories.h"
#include "classify/mz_header.h"
#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "platform/archive_reader.h"
#include "platform/dos_services.h"
#include "report/examine.h"
#include "report/file_report.h"
#include "report/warnings.h"
#include "search/archive_names.h"
#include "search/keyboard_pause.h"

namespace {

// An archive on disk is at depth 1; archives deeper than this are not opened.
constexpr int NESTING_LIMIT = 3;
// Decompressed bytes per archive on disk, everything inside it included.
constexpr std::uint64_t DECOMPRESSED_LIMIT = std::uint64_t{1} << 30;
// How far into a member the read-aheads may reach; past it reads as past the end of a file.
constexpr std::size_t READ_AHEAD_LIMIT = std::size_t{4} << 20;
// A nested archive up to this size is held in memory, where every format can seek in it;
// a larger one is read as a stream, which formats that must seek cannot read.
constexpr std::uint64_t IN_MEMORY_LIMIT = std::uint64_t{8} << 20;

// Where a member's own name starts: after its last "/" or "\".
std::size_t name_start(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The walk of one archive on disk and everything inside it.
struct disk_archive {
  archive_budget budget;
  std::string path;  // its host path, named in the budget and memory warnings
  bool budget_warned = false;
  bool memory_warned = false;
};

// One archive being walked.
struct archive_level {
  scan_context& context;
  archive_reader& reader;
  disk_archive& disk;
  int depth;                       // 1 for the archive on disk
  std::string prefix;              // heading of its members: "GAMES\DOOM.ZIP\"
  std::string path;                // host path named in warnings: "GAMES/DOOM.ZIP"
  member_record record;            // the archives down to this one; the member of the moment
  std::vector<std::uint8_t> data{};  // the current member's bytes, read from its start
};

// What the walk does after a member.
enum step { STEP_SKIP_REST, STEP_NEXT, STEP_STOP };

// The current member's data as far as it was read; the read-aheads extend it.
struct member_data {
  archive_level& level;
  archive_status status = ARCHIVE_STATUS_OK;  // of the first read that failed
  bool ended = false;
};

// Reads the member on until `data` holds `size` bytes or the member ends; false when a read fails.
bool read_up_to(member_data& m, std::size_t size) {
  std::vector<std::uint8_t>& data = m.level.data;
  if (m.status != ARCHIVE_STATUS_OK) return false;
  if (m.ended || data.size() >= size) return true;
  const std::size_t had = data.size();
  data.resize(size);
  std::size_t count = 0;
  m.status = read_member(m.level.reader, data.data() + had, size - had, count);
  data.resize(had + count);
  m.ended = had + count < size;
  return m.status == ARCHIVE_STATUS_OK;
}

long read_member_at(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  member_data& m = *static_cast<member_data*>(context);
  if (offset > READ_AHEAD_LIMIT || READ_AHEAD_LIMIT - offset < size) return 0;
  if (!read_up_to(m, static_cast<std::size_t>(offset) + size)) return -1;
  const std::vector<std::uint8_t>& data = m.level.data;
  if (offset >= data.size()) return 0;
  const std::size_t count = std::min(size, data.size() - static_cast<std::size_t>(offset));
  std::memcpy(out, data.data() + offset, count);
  return static_cast<long>(count);
}

// Warns of a call on `level` that did not go well, about `path`; what the walk does next.
step warn_failure(archive_level& level, const std::string& path, archive_status status,
                  const std::string& error) {
  disk_archive& disk = level.disk;
  if (status == ARCHIVE_STATUS_OVER_BUDGET || disk.budget.used >= disk.budget.limit) {
    if (!disk.budget_warned) print_warning(disk.path, catalog().archive_over_budget);
    disk.budget_warned = true;
    return STEP_STOP;
  }
  if (status == ARCHIVE_STATUS_OVER_MEMORY) {
    if (!disk.memory_warned) print_warning(disk.path, catalog().archive_over_memory);
    disk.memory_warned = true;
    return STEP_STOP;
  }
  print_warning(path, error);
  return status == ARCHIVE_STATUS_DAMAGED ? STEP_NEXT : STEP_STOP;
}

step read_failure(archive_level& level, const std::string& path, archive_status status) {
  return warn_failure(level, path, status, archive_error(level.reader));
}

// The heading of a member: its archive's, then the member's folders, each closed by "\".
std::string member_prefix(const archive_level& level, std::string_view path) {
  std::string_view folders = path.substr(0, name_start(path));
  // A leading "/" or "./" names no folder.
  while (!folders.empty()) {
    if (folders[0] == '/' || folders[0] == '\\') {
      folders.remove_prefix(1);
    } else if (folders.size() >= 2 && folders[0] == '.' && (folders[1] == '/' || folders[1] == '\\')) {
      folders.remove_prefix(2);
    } else {
      break;
    }
  }
  std::string prefix = level.prefix;
  const char separator = heading_separator(prefix);
  for (char c : folders) prefix += is_path_separator(c) ? separator : c;
  return prefix;
}

void walk_archive(archive_level& level);

// Opens the current member as an archive and walks it; `level.data` holds what was read of it.
step open_nested(archive_level& level, const member_header& header, bool self_extractor) {
  const std::string path = level.path + "/" + header.path;
  if (level.depth == NESTING_LIMIT) {
    print_warning(path, catalog().archive_too_deep);
    return STEP_SKIP_REST;
  }
  archive_opened opened;
  if (header.size && *header.size <= IN_MEMORY_LIMIT) {
    member_data m{level};
    if (!read_up_to(m, static_cast<std::size_t>(*header.size))) {
      return read_failure(level, path, m.status);
    }
    opened = open_archive_in_memory(std::move(level.data), level.disk.budget, self_extractor);
    level.data.clear();
  } else {
    opened = open_archive_in_member(level.reader, level.data, level.disk.budget);
  }
  if (opened.status != ARCHIVE_STATUS_OK) {
    if (opened.status == ARCHIVE_STATUS_UNKNOWN_FORMAT && self_extractor) return STEP_SKIP_REST;
    const bool memory = opened.status == ARCHIVE_STATUS_OVER_MEMORY;
    return warn_failure(level, path, memory ? opened.status : ARCHIVE_STATUS_DAMAGED, opened.error);
  }
  archive_level inner{level.context, *opened.reader, level.disk, level.depth + 1,
                      member_prefix(level, header.path) + header.path.substr(name_start(header.path)) +
                          heading_separator(level.prefix),
                      path, level.record};
  inner.record.archives.push_back(header.path);
  walk_archive(inner);
  const archive_budget& budget = level.disk.budget;
  return budget.used >= budget.limit ? STEP_STOP : STEP_SKIP_REST;
}

// Examines the current member, an EXE or COM file, as a file on disk is examined. With
// `needs_program_signature` (--all-names, a name of neither kind) it is an EXE file only when
// its head begins with "MZ" or "ZM", and is passed over before anything more is read otherwise.
step examine_member(archive_level& level, const member_header& header, file_kind kind,
                    bool needs_program_signature = false) {
  const std::string path = level.path + "/" + header.path;
  level.data.clear();
  member_data m{level};
  scan_context& context = level.context;
  const options& run = context.run;
  if (passed_over_by_kind(kind, run)) return STEP_SKIP_REST;
  const std::size_t wanted = head_size(kind, run);
  if (!read_up_to(m, wanted)) return read_failure(level, path, m.status);
  // The head is copied out: the read-aheads may move `data` while the classifier holds it.
  const std::size_t head_count = std::min(level.data.size(), wanted);
  if (needs_program_signature && !has_program_signature(bytes(level.data.data(), head_count))) {
    return STEP_SKIP_REST;
  }
  std::memcpy(context.head.data(), level.data.data(), head_count);
  std::uint64_t size = header.size.value_or(0);
  if (!header.size) {
    // The archive does not tell the size: the member is read to its end to count it.
    if (!read_up_to(m, READ_AHEAD_LIMIT)) return read_failure(level, path, m.status);
    std::uint64_t rest = 0;
    archive_status status = skip_member(level.reader, &rest);
    if (status != ARCHIVE_STATUS_OK) return read_failure(level, path, status);
    size = level.data.size() + rest;
  }
  level.record.member = header.path;
  const std::string prefix = member_prefix(level, header.path);
  // Every member may need a heading: one is printed where its prefix differs from the last.
  context.state.header_pending = true;
  const verdict found = examine_head(bytes(context.head.data(), head_count), size,
                                     {&m, read_member_at}, kind, false, run);
  const examined_file file{.kind = kind,
                           .name = std::string_view(header.path).substr(name_start(header.path)),
                           .member = &level.record};
  const reported result = context.sink.take(context.sink.context, prefix, file, found);
  if (result.exit_code) {
    context.exit_code = result.exit_code;
    return STEP_STOP;
  }
  const int id = result.shown;
  if (m.status != ARCHIVE_STATUS_OK) return read_failure(level, path, m.status);
  if (id != NOT_SHOWN && run.check_sfx && readable_self_extractor(id)) {
    return open_nested(level, header, true);
  }
  return STEP_SKIP_REST;
}

void walk_archive(archive_level& level) {
  member_header header;
  for (;;) {
    if (key_waiting() && !level.context.run.batch_mode && pause_or_quit()) {
      level.context.exit_code = 1;
      return;
    }
    archive_status status = next_member(level.reader, header);
    if (status == ARCHIVE_STATUS_END) return;
    if (status != ARCHIVE_STATUS_OK) {
      read_failure(level, level.path, status);
      return;
    }
    step next = STEP_SKIP_REST;
    if (header.regular) {
      std::string_view name = std::string_view(header.path).substr(name_start(header.path));
      if (ends_with_ignoring_case(name, "EXE")) {
        next = examine_member(level, header, KIND_EXE);
      } else if (ends_with_ignoring_case(name, "COM")) {
        next = examine_member(level, header, KIND_COM);
      } else if (has_archive_ending(name)) {
        level.data.clear();
        next = open_nested(level, header, false);
      } else if (level.context.run.all_names) {
        next = examine_member(level, header, KIND_EXE, true);
      }
    }
    if (next == STEP_SKIP_REST) {
      status = skip_member(level.reader);
      if (status != ARCHIVE_STATUS_OK) next = read_failure(level, level.path + "/" + header.path, status);
    }
    if (next == STEP_STOP || level.context.exit_code) return;
  }
}

}  // namespace

bool readable_self_extractor(int id) {
  switch (id) {
    case CAT_ARJ_SFX:
    case CAT_ZIP_SFX:
    case CAT_LHARC_SFX:
    case CAT_PAK_SFX:
    case CAT_ARC_SFX:
    case CAT_ZOO_SFX:
    case CAT_LARC_SFX:
    case CAT_LHA_SFX:
      return true;
    default:
      return false;
  }
}

void examine_archive(scan_context& context, const std::shared_ptr<const host_directory>& directory,
                     const std::string& prefix, const std::string& name, bool named_as_archive) {
  disk_archive disk;
  disk.budget.limit = DECOMPRESSED_LIMIT;
  disk.path = host_path_of(*directory, name);
  failure why;
  const int directory_descriptor = directory_fd(context.cache, directory, &why);
  if (directory_descriptor < 0) {
    warn_of_failure(disk.path, why);
    return;
  }
  archive_opened opened =
      open_archive_file(directory_descriptor, name, disk.budget, !named_as_archive);
  if (opened.status != ARCHIVE_STATUS_OK) {
    if (opened.status == ARCHIVE_STATUS_UNREADABLE) {
      warn_of_failure(disk.path, opened.why);
      return;
    }
    if (opened.status == ARCHIVE_STATUS_UNKNOWN_FORMAT && !named_as_archive) return;
    print_warning(disk.path, opened.status == ARCHIVE_STATUS_OVER_MEMORY
                                 ? std::string(catalog().archive_over_memory)
                                 : opened.error);
    return;
  }
  // The archive's path as the record of a file on disk gives it.
  archive_level level{context, *opened.reader, disk, 1, prefix + name + heading_separator(prefix),
                      disk.path, {{host_directory_path(*directory) + name}, {}}};
  walk_archive(level);
}
