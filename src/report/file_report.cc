// The file report: open, read the head, classify, filter, count and print.
#include "report/file_report.h"

#include <charconv>
#include <optional>

#include "classify/com_classifier.h"
#include "classify/exe_classifier.h"
#include "classify/mz_header.h"
#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "platform/dos_services.h"
#include "report/archive_listing.h"
#include "run/run_state.h"

static_assert(CATEGORY_TEXT_COUNT == CATEGORY_COUNT, "one category text per id");

namespace {

constexpr std::size_t EXE_READ_SIZE = 1000;
constexpr std::size_t COM_READ_SIZE = 150;
constexpr std::size_t COM_SFX_READ_SIZE = 600;

// Reused for every file, so that nothing is allocated per file once it has grown.
std::string shown_text;
std::string line;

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
  if (count < SIZE_COLUMN_WIDTH) text.append(SIZE_COLUMN_WIDTH - count, ' ');
  text.append(digits, count);
}

long read_ahead(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  return read_file_at(*static_cast<dos_file*>(context), offset, out, size);
}

// An open file that is closed when the examination of it ends, however it ends.
struct closing_file {
  dos_file& file;
  ~closing_file() { close_file(file); }
};

// How many bytes of the head the classifier of `kind` looks at.
std::size_t head_size(file_kind kind) {
  if (kind == KIND_EXE) return g_run.check_sfx ? HEAD_BUFFER_SIZE : EXE_READ_SIZE;
  return g_run.check_sfx ? COM_SFX_READ_SIZE : COM_READ_SIZE;
}

// Counts a file under `id`; true when it is to be shown. An unselected category
// is counted only with /T.
bool count_or_pass(int id) {
  category_entry& entry = g_run.category_table[id];
  if (entry.selected) return true;
  if (g_run.count_all) ++entry.count;
  return false;
}

// Prints "is a " and the category text of `found` for this kind of file.
void print_category_text(classification found, file_kind kind) {
  const message_catalog& texts = catalog();
  const int id = found.id;
  if (id != CAT_MISNAMED) write_output(texts.is_a);
  const char* text = kind == KIND_EXE ? texts.exe_text[id] : texts.com_text[id];
  if (id == CAT_NORMAL && !g_run.check_sfx) {
    text = kind == KIND_EXE ? texts.normal_exe_unchecked : texts.normal_com_unchecked;
  }
  if (CATEGORY_FACTS[id].shows_version) {
    print_output(text, static_cast<int>(found.version));
  } else if (id == CAT_NEW_EXE) {
    print_output(text, texts.new_exe_conjunction);
  } else if (text != nullptr) {
    write_output(text);
  }
}

// The report line of a shown file, and the archive listing under /V.
void print_report_line(const dos_directory& directory, const std::string& prefix,
                       const std::string& name, classification found, file_kind kind,
                       std::uint64_t size, std::optional<std::uint32_t> announced) {
  print_directory_header(prefix);
  print_file_columns(name, size);
  ++g_run.category_table[found.id].count;
  if (!announced || *announced == size) {
    write_output(SIZE_EQUAL_COLUMN);
  } else {
    std::uint64_t difference = size > *announced ? size - *announced : *announced - size;
    line.assign(1, ' ');
    append_size(line, difference);
    line += ' ';
    write_output(line);
    ++g_run.overlay_count;
  }
  print_category_text(found, kind);
  if (g_run.view_contents) list_archive_contents(found.id, kind, found_file_path(directory, name));
}

// Opens, classifies, counts and, when shown, reports the file `name` of `directory`, then
// closes it. In batch mode a file of a selected category gives the exit code the run ends with.
std::optional<int> examine_file(const dos_directory& directory, const std::string& prefix,
                                const std::string& name, file_kind kind) {
  std::optional<dos_file> file = open_file_in(directory, name);
  if (!file) return std::nullopt;
  const closing_file closer{*file};
  const long count = read_file(*file, g_run.head_buffer.get(), head_size(kind));
  if (count < 0) return std::nullopt;
  const bytes head(g_run.head_buffer.get(), static_cast<std::size_t>(count));

  classification found;
  std::optional<std::uint32_t> announced;  // only an EXE header announces a size
  if (kind == KIND_EXE) {
    const mz_header header = parse_mz_header(head);
    found = classify_exe(read_ahead_source{&*file, read_ahead}, head, header, g_run.check_sfx != 0);
    announced = expected_size(header);
  } else {
    found = classify_com(head, g_run.check_sfx != 0);
  }
  if (!count_or_pass(found.id)) return std::nullopt;
  const bool size_differs = announced && file->size != *announced;
  if (g_run.batch_mode) return found.id == CAT_NORMAL && size_differs ? 50 : found.id + 1;
  if ((g_run.overlay_filter == OVERLAY_FILTER_WITH && !size_differs) ||
      (g_run.overlay_filter == OVERLAY_FILTER_WITHOUT && size_differs)) {
    return std::nullopt;
  }
  print_report_line(directory, prefix, name, found, kind, file->size, announced);
  return std::nullopt;
}

}  // namespace

std::uint32_t expected_size(const mz_header& header) {
  const std::uint32_t last_page = header.last_page_size;
  const std::uint32_t pages = header.page_count;
  if (last_page == 0) return pages * 512u;
  return (pages - 1u) * 512u + last_page;
}

void report_file(const dos_directory& directory, const std::string& prefix,
                 const std::string& name, file_kind kind) {
  // A COM file announces no size, so it never has more or fewer bytes than announced.
  if (kind == KIND_COM && g_run.overlay_filter == OVERLAY_FILTER_WITH) return;
  // The file is closed by now, as it was before a batch run ends.
  if (const std::optional<int> exit_code = examine_file(directory, prefix, name, kind)) {
    exit_process(*exit_code);
  }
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

void print_file_columns(std::string_view name, std::uint64_t size) {
  // A host name: only its last dot divides it, and a "\" or ":" in it is an ordinary character.
  const dotted_name parts = split_at_last_dot(name);
  // The name padded to 8 places, the extension without its dot (3 characters at most) padded
  // to 3 behind a blank.
  line.assign(parts.base);
  if (line.size() < 8) line.resize(8, ' ');
  const std::size_t extension_start = line.size();
  line += ' ';
  if (parts.extension.size() > 1) line.append(parts.extension.substr(1, 3));
  if (line.size() - extension_start < 4) line.resize(extension_start + 4, ' ');
  write_output(printable(line));
  line.assign(2, ' ');
  append_size(line, size);
  write_output(line);
}
