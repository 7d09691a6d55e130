// The report stage of one file: count, filter, print.
#include "report/file_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "report/fatal.h"
#include "platform/dos_services.h"
#include "report/archive_listing.h"
#include "report/csv_record.h"
#include "report/progress.h"
#include "report/warnings.h"

static_assert(CATEGORY_TEXT_COUNT == CATEGORY_COUNT, "one category text per id");

namespace {

// `text` with control characters shown as "?", so that a crafted name cannot drive the terminal.
std::string printable(std::string_view text) {
  std::string shown(text);
  replace_control_characters(shown);
  return shown;
}

// Appends `value` right-aligned in SIZE_COLUMN_WIDTH places, or wider when it needs more.
void append_size(std::string& text, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  const std::size_t blanks = count < SIZE_COLUMN_WIDTH ? SIZE_COLUMN_WIDTH - count : 0;
  const std::size_t at = text.size();
  text.resize(at + blanks + count, ' ');
  std::copy_n(digits, count, text.begin() + static_cast<std::ptrdiff_t>(at + blanks));
}

// Counts a file under `id`; true when it is to be shown. An unselected category
// is counted only with /T.
bool count_or_pass(report_state& state, const options& run, int id) {
  if (run.selected[static_cast<std::size_t>(id)]) return true;
  if (run.count_all) ++state.counts[static_cast<std::size_t>(id)];
  return false;
}

// "is a " and the category text of `found` for this kind of file, with its line end.
const std::string& format_category_text(classification found, file_kind kind, bool check_sfx) {
  const message_catalog& texts = catalog();
  const int id = found.id;
  const char* text = kind == KIND_EXE ? texts.exe_text[id] : texts.com_text[id];
  if (id == CAT_NORMAL && !check_sfx) {
    text = kind == KIND_EXE ? texts.normal_exe_unchecked : texts.normal_com_unchecked;
  }
  // A text without a version comes out the same for every file: made once per catalog text.
  struct made_text {
    const char* from = nullptr;
    const char* is_a = nullptr;
    std::string text;
  };
  // Per thread: a caller of the library may examine files on many threads at once.
  thread_local made_text made[2][CATEGORY_COUNT];
  thread_local std::string category_text;
  made_text* kept = CATEGORY_FACTS[id].shows_version ? nullptr : &made[kind == KIND_EXE][id];
  if (kept != nullptr && kept->from == text && kept->is_a == texts.is_a && text != nullptr) {
    return kept->text;
  }
  category_text.clear();
  if (id != CAT_MISNAMED) category_text = texts.is_a;
  if (text == nullptr) return category_text;
  char formatted[256];
  int length = -1;
  if (CATEGORY_FACTS[id].shows_version) {
    length = std::snprintf(formatted, sizeof formatted, text, static_cast<int>(found.version));
  } else if (id == CAT_NEW_EXE) {
    length = std::snprintf(formatted, sizeof formatted, text, texts.new_exe_conjunction);
  } else {
    category_text += text;
  }
  if (length > 0) {
    category_text.append(formatted, std::min<std::size_t>(length, sizeof formatted - 1));
  }
  if (kept == nullptr) return category_text;
  *kept = {text, texts.is_a, category_text};
  return kept->text;
}

// The exit code that batch mode gives for a shown file of this category.
int batch_exit_code(int id, bool size_differs) {
  return id == CAT_NORMAL && size_differs ? 50 : id + 1;
}

// Under /V, lists a shown file on disk through its archiver, into `capture` when given; true
// when an archiver ran. A member of an archive is never extracted, so it is never listed.
bool list_contents(const options& run, int id, const examined_file& file,
                   child_output* capture = nullptr) {
  if (!run.view_contents || file.directory == nullptr) return false;
  return list_archive_contents(id, file.kind, host_path_of(*file.directory, file.name), capture);
}

// The record of the shown file and the path of its directory, reused from file to file.
exid::verdict shown;
std::string shown_directory;


// --json, --csv: the record of a shown file, in place of its heading, report line and listing.
void write_record(const options& run, const examined_file& file, const verdict& found) {
  if (!found.record.empty()) {
    write_output(found.record);
    return;
  }
  set_directory_path(file, shown_directory);
  make_record(run, file, found, shown_directory, shown);
  if (run.record_output == RECORDS_CSV) {
    // The archiver's listing is no column of the rows, so no archiver runs.
    write_csv_record(shown);
    return;
  }
  child_output contents;
  const bool listed = list_contents(run, found.found.id, file, &contents);
  write_json_record(shown, listed ? &contents : nullptr);
}

// Sets `out` to the name, extension and size columns of a report line.
void append_file_columns(std::string& out, std::string_view name, std::uint64_t size) {
  // A host name: only its last dot divides it, and a "\" or ":" in it is an ordinary character.
  const dotted_name parts = split_at_last_dot(name);
  // The name padded to 8 places, the extension without its dot (3 characters at most) padded
  // to 3 behind a blank; control characters shown as "?".
  out.assign(parts.base);
  replace_control_characters(out);
  if (out.size() < 8) out.resize(8, ' ');
  const std::size_t extension_start = out.size();
  out += ' ';
  if (parts.extension.size() > 1) out.append(parts.extension.substr(1, 3));
  if (out.size() - extension_start < 4) out.resize(extension_start + 4, ' ');
  replace_control_characters(out);
  out.append(2, ' ');
  append_size(out, size);
}

// The report line of a shown file, and the archive listing under /V of a file on disk.
void print_report_line(report_state& state, const options& run, const std::string& prefix,
                       const examined_file& file, const verdict& found) {
  ++state.counts[found.found.id];
  const std::optional<std::uint32_t>& announced = found.announced;
  if (announced && *announced != found.size) ++state.overlay_count;
  if (run.record_output != RECORDS_NONE) {
    write_record(run, file, found);
    return;
  }
  print_directory_header(state, prefix);
  // The whole line, written at once.
  std::string& line = state.line;
  append_file_columns(line, file.name, found.size);
  if (!announced || *announced == found.size) {
    line += SIZE_EQUAL_COLUMN;
  } else {
    const std::uint64_t difference =
        found.size > *announced ? found.size - *announced : *announced - found.size;
    line += ' ';
    append_size(line, difference);
    line += ' ';
  }
  line += format_category_text(found.found, file.kind, run.check_sfx);
  write_output(line);
  list_contents(run, found.found.id, file);
}

// Sets the optional text `field` to `value`, in the storage it holds.
void assign_text(std::optional<std::string>& field, std::string_view value) {
  if (field) {
    field->assign(value);
  } else {
    field.emplace(value);
  }
}

// The record's path fields: the archives and the member joined by "/", so that the path reads
// as a path on disk would, or the file's directory and name; valid UTF-8 and the exact bytes.
void set_record_path(const examined_file& file, std::string_view directory,
                     exid::verdict& record) {
  // Per thread: the library makes records on many.
  thread_local std::string scratch;
  std::string& path = record.path_bytes;
  if (file.member != nullptr) {
    path.clear();
    for (const std::string& archive : file.member->archives) path.append(archive).append(1, '/');
    path.append(file.member->member);
    record.archives.assign(file.member->archives.begin(), file.member->archives.end());
    assign_text(record.member, valid_utf8(file.member->member, scratch));
  } else {
    path.assign(directory).append(file.name);
    record.archives.clear();
    record.member.reset();
  }
  if (is_valid_utf8(path)) {
    record.path.assign(path);
    record.path_hex.reset();
  } else {
    record.path.assign(valid_utf8(path, scratch));
    if (!record.path_hex) record.path_hex.emplace();
    hex_of(path, *record.path_hex);
  }
}

// The new header's fields of the record; of a PE program only those whose bytes were there.
void set_new_header_fields(const verdict& found, exid::verdict& record) {
  thread_local std::string scratch;
  const std::optional<std::string_view> signature = new_header_signature(found.found.new_header);
  const bool pe = found.found.new_header == NEW_HEADER_PE;
  if (signature) {
    assign_text(record.new_header, *signature);
  } else {
    record.new_header.reset();
  }
  record.pe_machine.reset();
  record.pe_bits.reset();
  record.pe_subsystem.reset();
  record.pe_subsystem_number.reset();
  if (!pe) return;
  if (found.pe.machine) assign_text(record.pe_machine, pe_machine_name(*found.pe.machine, scratch));
  if (found.pe.optional_magic == 0x10B || found.pe.optional_magic == 0x20B) {
    record.pe_bits = *found.pe.optional_magic == 0x10B ? 32 : 64;
  }
  if (found.pe.subsystem) {
    if (const auto name = pe_subsystem_name(*found.pe.subsystem)) {
      assign_text(record.pe_subsystem, *name);
    } else {
      record.pe_subsystem_number = *found.pe.subsystem;
    }
  }
}

}  // namespace

reported report_file(report_state& state, const options& run, const std::string& prefix,
                     const examined_file& file, const verdict& found) {
  switch (found.result) {
    case verdict::NO_MEMORY: show_no_memory_and_exit();
    case verdict::FAILED:
      if (file.directory != nullptr) warn_of_failure(host_path_of(*file.directory, file.name), found.why);
      return {};
    case verdict::NOT_PROGRAM: return {};
    case verdict::CLASSIFIED: break;
  }
  progress_file();
  const reported choice = choose_shown(state, run, found);
  if (choice.shown != NOT_SHOWN && !choice.exit_code) print_report_line(state, run, prefix, file, found);
  return choice;
}

reported choose_shown(report_state& state, const options& run, const verdict& found) {
  const int id = found.found.id;
  if (!count_or_pass(state, run, id)) return {};
  const bool size_differs = found.announced && found.size != *found.announced;
  if (run.batch_mode) return {id, batch_exit_code(id, size_differs)};
  if ((run.overlay_filter == OVERLAY_FILTER_WITH && !size_differs) ||
      (run.overlay_filter == OVERLAY_FILTER_WITHOUT && size_differs)) {
    return {};
  }
  return {id, std::nullopt};
}

void make_record(const options& run, const examined_file& file, const verdict& found,
                 std::string_view directory, exid::verdict& record) {
  record.result = exid::outcome::classified;
  record.error_number = 0;
  record.error_text.clear();
  set_record_path(file, directory, record);
  const int id = found.found.id;
  record.kind.assign(file.kind == KIND_EXE ? "exe" : "com");
  record.category = id;
  record.category_identifier.assign(category_identifier(id));
  record.code = batch_exit_code(id, found.announced && *found.announced != found.size);
  if (CATEGORY_FACTS[id].shows_version) {
    char version[16];
    const int length = std::snprintf(version, sizeof version, "1.%02u",
                                     static_cast<unsigned>(found.found.version));
    assign_text(record.version, std::string_view(version, static_cast<std::size_t>(length)));
  } else {
    record.version.reset();
  }
  record.size = found.size;
  record.header_size = found.announced;
  record.size_difference.reset();
  if (found.announced) {
    record.size_difference =
        static_cast<std::int64_t>(found.size) - static_cast<std::int64_t>(*found.announced);
  }
  set_new_header_fields(found, record);
  record.sfx_checked = run.check_sfx;
  std::string_view description = format_category_text(found.found, file.kind, run.check_sfx);
  if (!description.empty() && description.back() == '\n') description.remove_suffix(1);
  record.description.assign(description_utf8(description));
}

void set_directory_path(const examined_file& file, std::string& path) {
  if (file.directory != nullptr) {
    host_directory_path_into(*file.directory, path);
  } else {
    path.clear();
  }
}

void make_record_text(const options& run, const examined_file& file, verdict& found) {
  // A file of a category the run does not show gets no record.
  if (run.record_output != RECORDS_JSON || !run.record_texts || run.view_contents ||
      found.result != verdict::CLASSIFIED ||
      !run.selected[static_cast<std::size_t>(found.found.id)]) {
    return;
  }
  thread_local exid::verdict record;
  thread_local std::string directory;
  set_directory_path(file, directory);
  make_record(run, file, found, directory, record);
  format_json_record(record, nullptr, found.record);
}

void print_directory_header(report_state& state, const std::string& prefix) {
  // Targets in one directory share its heading: a scan's first shown file gets one only when
  // its prefix differs from that of the heading printed last.
  if (state.header_pending && state.last_heading != prefix) {
    state.last_heading = prefix;
    const message_catalog& texts = catalog();
    if (prefix.empty()) {
      write_output(texts.heading_current);
    } else {
      print_output(texts.heading_named, printable(prefix).c_str());
    }
  }
  state.header_pending = false;
}
