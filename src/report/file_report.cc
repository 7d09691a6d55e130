// The file report: open, read the head, classify, filter, count and print.
#include "report/file_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "classify/com_classifier.h"
#include "classify/exe_classifier.h"
#include "messages/catalog.h"
#include "platform/dos_services.h"
#include "report/archive_listing.h"
#include "report/json_record.h"
#include "run/run_state.h"
#include "search/target_split.h"

namespace {

constexpr std::size_t EXE_READ_SIZE = 1000;
constexpr std::size_t COM_READ_SIZE = 150;
constexpr std::size_t COM_SFX_READ_SIZE = 600;
constexpr std::size_t EXE_PKLITE_VERSION_OFFSET = 28;
constexpr std::size_t COM_PKLITE_VERSION_OFFSET = 44;

// Reused for every file, so that nothing is allocated per file once it has grown.
std::string full_path;
std::string shown_text;
std::string line;
std::string category_text;

// `text` with control characters shown as "?", so that a crafted name cannot drive the terminal.
const std::string& printable(std::string_view text) {
  shown_text.assign(text);
  for (char& c : shown_text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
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

// The byte at `offset`, or 0 when it was not read.
unsigned byte_or_zero(bytes head, std::size_t offset) {
  return offset < head.size() ? head[offset] : 0;
}

// Opens the file and reads its head into head_buffer; nothing when either fails.
std::optional<dos_file> open_and_read(const std::string& prefix, const std::string& name,
                                      std::size_t read_size, bytes& head) {
  full_path.assign(prefix).append(name);
  std::optional<dos_file> file = open_file(full_path);
  if (!file) return std::nullopt;
  long count = read_file(*file, g_run.head_buffer.get(), read_size);
  if (count < 0) {
    close_file(*file);
    return std::nullopt;
  }
  head = bytes(g_run.head_buffer.get(), static_cast<std::size_t>(count));
  return file;
}

// Counts a file under `id`; true when it is to be shown. An unselected category
// is counted only with /T.
bool count_or_pass(int id) {
  category_entry& entry = g_run.category_table[id];
  if (entry.selected) return true;
  if (g_run.count_all) ++entry.count;
  return false;
}

// The PKLITE version byte of a file of `id`, for the categories that show one.
std::optional<unsigned> pklite_version(int id, file_kind kind, bytes head) {
  if (id != CAT_PKLITE && id != CAT_PKLITE_COMMERCIAL) return std::nullopt;
  return byte_or_zero(head, kind == KIND_EXE ? EXE_PKLITE_VERSION_OFFSET : COM_PKLITE_VERSION_OFFSET);
}

// "is a " and the category text of `id` for this kind of file, with its line end.
const std::string& format_category_text(int id, file_kind kind, bytes head) {
  const message_catalog& texts = catalog();
  category_text.clear();
  if (id != CAT_MISNAMED) category_text = texts.is_a;
  const char* text = kind == KIND_EXE ? texts.exe_text[id] : texts.com_text[id];
  if (id == CAT_NORMAL && !g_run.check_sfx) {
    text = kind == KIND_EXE ? texts.normal_exe_unchecked : texts.normal_com_unchecked;
  }
  if (text == nullptr) return category_text;
  char formatted[256];
  int length = -1;
  if (std::optional<unsigned> version = pklite_version(id, kind, head)) {
    length = std::snprintf(formatted, sizeof formatted, text, *version);
  } else if (id == CAT_NEW_EXE) {
    length = std::snprintf(formatted, sizeof formatted, text, texts.new_exe_conjunction);
  } else {
    category_text += text;
  }
  if (length > 0) category_text.append(formatted, std::min<std::size_t>(length, sizeof formatted - 1));
  return category_text;
}

// The exit code that batch mode gives for a shown file of `id`.
int batch_exit_code(int id, bool size_differs) {
  return id == CAT_NORMAL && size_differs ? 50 : id + 1;
}

// --json: the record of a shown file, in place of its heading, report line and listing.
void write_record(const std::string& prefix, const std::string& name, int id, file_kind kind,
                  bytes head, std::uint64_t size, std::optional<std::uint32_t> announced) {
  shown_file file;
  file.prefix = prefix;
  file.name = name;
  file.kind = kind;
  file.id = id;
  file.batch_code = batch_exit_code(id, announced && *announced != size);
  file.version_minor = pklite_version(id, kind, head);
  file.size = size;
  file.header_size = announced;
  file.sfx_checked = g_run.check_sfx != 0;
  std::string_view description = format_category_text(id, kind, head);
  if (!description.empty() && description.back() == '\n') description.remove_suffix(1);
  file.description = description;
  child_output contents;
  if (list_archive_contents(id, kind, full_path, &contents)) file.contents = &contents;
  write_json_record(file);
}

// The report line of a shown file, and the archive listing under /V.
void print_report_line(const std::string& prefix, const std::string& name, int id,
                       file_kind kind, bytes head, std::uint64_t size,
                       std::optional<std::uint32_t> announced) {
  ++g_run.category_table[id].count;
  if (announced && *announced != size) ++g_run.overlay_count;
  if (g_run.json_output) {
    write_record(prefix, name, id, kind, head, size, announced);
    return;
  }
  print_directory_header(prefix);
  print_file_columns(name, size);
  if (!announced || *announced == size) {
    write_output(SIZE_EQUAL_COLUMN);
  } else {
    std::uint64_t difference = size > *announced ? size - *announced : *announced - size;
    line.assign(1, ' ');
    append_size(line, difference);
    line += ' ';
    write_output(line);
  }
  write_output(format_category_text(id, kind, head));
  list_archive_contents(id, kind, full_path);
}

}  // namespace

std::uint32_t expected_size(bytes head) {
  std::uint32_t last_page = byte_or_zero(head, 2) | byte_or_zero(head, 3) << 8;
  std::uint32_t pages = byte_or_zero(head, 4) | byte_or_zero(head, 5) << 8;
  if (last_page == 0) return pages * 512u;
  return (pages - 1u) * 512u + last_page;
}

void report_exe_file(const std::string& prefix, const std::string& name) {
  bytes head;
  std::optional<dos_file> file =
      open_and_read(prefix, name, g_run.check_sfx ? HEAD_BUFFER_SIZE : EXE_READ_SIZE, head);
  if (!file) return;
  read_ahead_source source{&*file, read_ahead};
  int id = classify_exe(source, head, g_run.check_sfx != 0);
  if (!count_or_pass(id)) {
    close_file(*file);
    return;
  }
  std::uint32_t announced = expected_size(head);
  bool size_differs = file->size != announced;
  if (g_run.batch_mode) {
    close_file(*file);
    exit_process(batch_exit_code(id, size_differs));
  }
  if ((g_run.overlay_filter == OVERLAY_FILTER_WITH && !size_differs) ||
      (g_run.overlay_filter == OVERLAY_FILTER_WITHOUT && size_differs)) {
    close_file(*file);
    return;
  }
  print_report_line(prefix, name, id, KIND_EXE, head, file->size, announced);
  close_file(*file);
}

void report_com_file(const std::string& prefix, const std::string& name) {
  if (g_run.overlay_filter == OVERLAY_FILTER_WITH) return;
  bytes head;
  std::optional<dos_file> file =
      open_and_read(prefix, name, g_run.check_sfx ? COM_SFX_READ_SIZE : COM_READ_SIZE, head);
  if (!file) return;
  int id = classify_com(head, g_run.check_sfx != 0);
  if (!count_or_pass(id)) {
    close_file(*file);
    return;
  }
  if (g_run.batch_mode) {
    close_file(*file);
    exit_process(id + 1);
  }
  print_report_line(prefix, name, id, KIND_COM, head, file->size, std::nullopt);
  close_file(*file);
}

void print_directory_header(const std::string& prefix) {
  if (g_run.header_pending) {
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
  const path_views parts = split_path_views(name, HOST_PATH_LIMITS);
  // The name padded to 8 places, the extension without its dot padded to 3 behind a blank.
  line.assign(parts.name);
  if (line.size() < 8) line.resize(8, ' ');
  const std::size_t extension_start = line.size();
  line += ' ';
  if (parts.extension.size() > 1) line.append(parts.extension.substr(1));
  if (line.size() - extension_start < 4) line.resize(extension_start + 4, ' ');
  write_output(printable(line));
  line.assign(2, ' ');
  append_size(line, size);
  write_output(line);
}
