// The file report: open, read the head, classify, filter, count and print.
#include "report/file_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>

#include "classify/com_classifier.h"
#include "classify/exe_classifier.h"
#include "classify/mz_header.h"
#include "classify/pe_header.h"
#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "platform/dos_services.h"
#include "platform/read_ahead.h"
#include "report/archive_listing.h"
#include "report/json_record.h"
#include "report/progress.h"
#include "report/warnings.h"
#include "run/run_state.h"

static_assert(CATEGORY_TEXT_COUNT == CATEGORY_COUNT, "one category text per id");

namespace {

constexpr std::size_t EXE_READ_SIZE = 1000;
constexpr std::size_t COM_READ_SIZE = 150;
constexpr std::size_t COM_SFX_READ_SIZE = 600;

// Reused for every file, so that nothing is allocated per file once it has grown.
std::string shown_text;
std::string line;
std::string category_text;

// `text` with control characters shown as "?", so that a crafted name cannot drive the terminal.
const std::string& printable(std::string_view text) {
  shown_text.assign(text);
  replace_control_characters(shown_text);
  return shown_text;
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

long read_ahead(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  return read_file_at(*static_cast<dos_file*>(context), offset, out, size);
}

// An open file that is closed when the examination of it ends, however it ends.
struct closing_file {
  dos_file& file;
  ~closing_file() { close_file(file); }
};

// Counts a file under `id`; true when it is to be shown. An unselected category
// is counted only with /T.
bool count_or_pass(int id) {
  category_entry& entry = g_run.category_table[id];
  if (entry.selected) return true;
  if (g_run.count_all) ++entry.count;
  return false;
}

// "is a " and the category text of `found` for this kind of file, with its line end.
const std::string& format_category_text(classification found, file_kind kind) {
  const message_catalog& texts = catalog();
  const int id = found.id;
  const char* text = kind == KIND_EXE ? texts.exe_text[id] : texts.com_text[id];
  if (id == CAT_NORMAL && !g_run.check_sfx) {
    text = kind == KIND_EXE ? texts.normal_exe_unchecked : texts.normal_com_unchecked;
  }
  // A text without a version comes out the same for every file: made once per catalog text.
  struct made_text {
    const char* from = nullptr;
    const char* is_a = nullptr;
    std::string text;
  };
  static made_text made[2][CATEGORY_COUNT];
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
bool list_contents(int id, const examined_file& file, child_output* capture = nullptr) {
  if (!g_run.view_contents || file.directory == nullptr) return false;
  const std::string path = found_file_path(*file.directory, std::string(file.name));
  return list_archive_contents(id, file.kind, path, capture);
}

// --json: the record of a shown file, in place of its heading, report line and listing.
void write_record(const std::string& prefix, const examined_file& file, classification found,
                  std::optional<std::uint32_t> announced) {
  shown_file record;
  record.prefix = prefix;
  record.name = file.name;
  record.member = file.member;
  record.kind = file.kind;
  record.id = found.id;
  record.batch_code = batch_exit_code(found.id, announced && *announced != file.size);
  if (CATEGORY_FACTS[found.id].shows_version) record.version_minor = found.version;
  record.size = file.size;
  record.header_size = announced;
  record.new_header = found.new_header;
  if (found.new_header == NEW_HEADER_PE) record.pe = read_pe_facts(file.source, file.head);
  record.sfx_checked = g_run.check_sfx != 0;
  std::string_view description = format_category_text(found, file.kind);
  if (!description.empty() && description.back() == '\n') description.remove_suffix(1);
  record.description = description;
  child_output contents;
  if (list_contents(found.id, file, &contents)) record.contents = &contents;
  write_json_record(record);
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
void print_report_line(const std::string& prefix, const examined_file& file,
                       classification found, std::optional<std::uint32_t> announced) {
  ++g_run.category_table[found.id].count;
  if (announced && *announced != file.size) ++g_run.overlay_count;
  if (g_run.json_output) {
    write_record(prefix, file, found, announced);
    return;
  }
  print_directory_header(prefix);
  // The whole line, written at once.
  append_file_columns(line, file.name, file.size);
  if (!announced || *announced == file.size) {
    line += SIZE_EQUAL_COLUMN;
  } else {
    std::uint64_t difference =
        file.size > *announced ? file.size - *announced : *announced - file.size;
    line += ' ';
    append_size(line, difference);
    line += ' ';
  }
  line += format_category_text(found, file.kind);
  write_output(line);
  list_contents(found.id, file);
}

// What the examination of a file came to.
struct verdict {
  int shown = NOT_SHOWN;          // the category of a shown file
  std::optional<int> exit_code;   // batch mode: the code the run ends with
};

// Classifies, counts and, when shown, reports `file`, whose head has been read.
verdict judge(const std::string& prefix, const examined_file& file) {
  if (file.needs_program_signature && !has_program_signature(file.head)) return {};
  classification found;
  std::optional<std::uint32_t> announced;  // only an EXE header announces a size
  if (file.kind == KIND_EXE) {
    const mz_header header = parse_mz_header(file.head);
    found = classify_exe(file.source, file.head, header, g_run.check_sfx != 0);
    announced = expected_size(header);
  } else {
    found = classify_com(file.head, g_run.check_sfx != 0);
  }
  progress_file();
  if (!count_or_pass(found.id)) return {};
  const bool size_differs = announced && file.size != *announced;
  if (g_run.batch_mode) return {found.id, batch_exit_code(found.id, size_differs)};
  if ((g_run.overlay_filter == OVERLAY_FILTER_WITH && !size_differs) ||
      (g_run.overlay_filter == OVERLAY_FILTER_WITHOUT && size_differs)) {
    return {};
  }
  print_report_line(prefix, file, found, announced);
  return {found.id, std::nullopt};
}

// Opens, classifies, counts and, when shown, reports the file `name` of `directory`, then
// closes it.
verdict examine_file(const dos_directory& directory, const std::string& prefix,
                     const std::string& name, file_kind kind, bool needs_program_signature) {
  failure why;
  std::optional<dos_file> file = open_file_in(directory, name, &why);
  if (!file) {
    warn_of_failure(found_file_path(directory, name), why);
    return {};
  }
  const closing_file closer{*file};
  const std::uint8_t* head = nullptr;
  const long count = read_file_view(*file, g_run.head_buffer.get(), head_size(kind), head, &why);
  if (count < 0) {
    warn_of_failure(found_file_path(directory, name), why);
    return {};
  }
  const examined_file examined{
      .kind = kind,
      .name = name,
      .head = bytes(head, static_cast<std::size_t>(count)),
      .size = file->size,
      .source = {&*file, read_ahead},
      .directory = &directory,
      .needs_program_signature = needs_program_signature};
  return judge(prefix, examined);
}

// A COM file announces no size, so it never has more or fewer bytes than announced.
bool passed_over_by_kind(file_kind kind) {
  return kind == KIND_COM && g_run.overlay_filter == OVERLAY_FILTER_WITH;
}

// The category a verdict shows; in batch mode, the end of the run.
int shown_or_exit(const verdict& result) {
  if (result.exit_code) exit_process(*result.exit_code);
  return result.shown;
}

}  // namespace

std::uint32_t expected_size(const mz_header& header) {
  const std::uint32_t last_page = header.last_page_size;
  const std::uint32_t pages = header.page_count;
  if (last_page == 0) return pages * 512u;
  return (pages - 1u) * 512u + last_page;
}

std::size_t head_size(file_kind kind) {
  if (kind == KIND_EXE) return g_run.check_sfx ? HEAD_BUFFER_SIZE : EXE_READ_SIZE;
  return g_run.check_sfx ? COM_SFX_READ_SIZE : COM_READ_SIZE;
}

namespace {

// The reads past the head that the EXE classifier may make, for the readers to make ahead.
std::size_t exe_ranges(const std::uint8_t* head, std::size_t count, file_range* out) {
  const bytes read(head, count);
  std::array<read_past_head, EXE_READS_PAST_HEAD_MAX> reads;
  const std::size_t found = exe_reads_past_head(read, parse_mz_header(read), reads);
  static_assert(EXE_READS_PAST_HEAD_MAX <= FILE_RANGES_MAX);
  for (std::size_t i = 0; i < found; ++i) out[i] = {reads[i].offset, reads[i].size};
  return found;
}

}  // namespace

void plan_file_reads(const dos_directory& top, const std::string& pattern,
                     std::span<const std::string> names_after) {
  read_ahead_plan plan;
  plan.jobs = g_run.jobs;
  plan.exe_head = head_size(KIND_EXE);
  if (!passed_over_by_kind(KIND_COM)) plan.com_head = head_size(KIND_COM);
  plan.recurse = g_run.recurse != 0;
  plan.all_names = g_run.all_names != 0;
  plan.pattern = pattern;
  plan.exe_ranges = exe_ranges;
  plan.names_after = names_after;
  plan_read_ahead(plan, top);
}

int report_file(const dos_directory& directory, const std::string& prefix,
                const std::string& name, file_kind kind, bool needs_program_signature) {
  if (passed_over_by_kind(kind)) return NOT_SHOWN;
  // The file is closed by now, as it was before a batch run ends.
  return shown_or_exit(examine_file(directory, prefix, name, kind, needs_program_signature));
}

int report_member(const std::string& prefix, const examined_file& member) {
  if (passed_over_by_kind(member.kind)) return NOT_SHOWN;
  return shown_or_exit(judge(prefix, member));
}

void print_directory_header(const std::string& prefix) {
  // Targets in one directory share its heading: a scan's first shown file gets one only when
  // its prefix differs from that of the heading printed last.
  if (g_run.header_pending && g_run.last_heading != prefix) {
    g_run.last_heading = prefix;
    const message_catalog& texts = catalog();
    if (prefix.empty()) {
      write_output(texts.heading_current);
    } else {
      print_output(texts.heading_named, printable(prefix).c_str());
    }
  }
  g_run.header_pending = 0;
}

