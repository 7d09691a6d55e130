// Archive reading through libarchive, loaded when the first archive is to be read. Its calls
// and error codes stop here: callers get an archive_status and the library's message.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/archive_reader.h"
#include "platform/host_directory.h"
#include "platform/dos_services.h"
#include "platform/packed_reader.h"

namespace {

// The library's run-time name. The program is not linked against it, so a run that reads no
// archive does not map it and the many libraries it needs.
constexpr const char* LIBARCHIVE_SONAME = "libarchive.so.13";

// Every libarchive function this reader calls, each named once.
#define LIBARCHIVE_CALLS(CALL)              \
  CALL(archive_read_new)                    \
  CALL(archive_read_free)                   \
  CALL(archive_read_support_format_zip)     \
  CALL(archive_read_support_format_lha)     \
  CALL(archive_read_support_format_7zip)    \
  CALL(archive_read_support_format_rar)     \
  CALL(archive_read_support_format_rar5)    \
  CALL(archive_read_support_format_cab)     \
  CALL(archive_read_support_format_iso9660) \
  CALL(archive_read_support_format_tar)     \
  CALL(archive_read_support_filter_gzip)    \
  CALL(archive_read_support_filter_bzip2)   \
  CALL(archive_read_support_filter_xz)      \
  CALL(archive_read_set_options)            \
  CALL(archive_read_set_callback_data)      \
  CALL(archive_read_set_read_callback)      \
  CALL(archive_read_set_skip_callback)      \
  CALL(archive_read_set_seek_callback)      \
  CALL(archive_read_open1)                  \
  CALL(archive_read_open_memory)            \
  CALL(archive_read_next_header)            \
  CALL(archive_read_data)                   \
  CALL(archive_format)                      \
  CALL(archive_filter_count)                \
  CALL(archive_filter_bytes)                \
  CALL(archive_errno)                       \
  CALL(archive_error_string)                \
  CALL(archive_set_error)                   \
  CALL(archive_entry_pathname)              \
  CALL(archive_entry_pathname_utf8)         \
  CALL(archive_entry_filetype)              \
  CALL(archive_entry_hardlink)              \
  CALL(archive_entry_size_is_set)           \
  CALL(archive_entry_size)

// The library's functions, typed as its headers declare them.
struct libarchive_calls {
#define LIBARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  LIBARCHIVE_CALLS(LIBARCHIVE_POINTER)
#undef LIBARCHIVE_POINTER
};

// Sets `pointer` to the library's function `name`; false when the library has none.
template <typename function>
bool take_call(void* library, const char* name, function& pointer) {
  void* symbol = ::dlsym(library, name);
  pointer = reinterpret_cast<function>(symbol);
  return symbol != nullptr;
}

// The loader's text for the last dlopen or dlsym that failed, or `fallback`.
std::string loader_error(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

// Why the library could not be loaded; empty when it was.
std::string load_failure;

// The library's functions, or nothing when it cannot be loaded or lacks one of them.
std::optional<libarchive_calls> load_libarchive() {
  void* library = ::dlopen(LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    load_failure = loader_error(LIBARCHIVE_SONAME);
    return std::nullopt;
  }
  libarchive_calls calls;
  bool complete = true;
#define LIBARCHIVE_TAKE(name) \
  if (complete && !take_call(library, #name, calls.name)) { \
    complete = false;                                       \
    load_failure = loader_error(#name);                     \
  }
  LIBARCHIVE_CALLS(LIBARCHIVE_TAKE)
#undef LIBARCHIVE_TAKE
  if (!complete) {
    ::dlclose(library);
    return std::nullopt;
  }
  return calls;  // the library stays loaded for the rest of the run
}

// The library's functions, loaded on the first call; null when it is not there.
const libarchive_calls* loaded_libarchive() {
  static const std::optional<libarchive_calls> calls = load_libarchive();
  return calls ? &*calls : nullptr;
}

// The library's functions where an archive is open, so they are loaded.
const libarchive_calls& libarchive() { return *loaded_libarchive(); }

// Bytes handed to the library per read of a file on disk or of an outer member.
constexpr std::size_t SOURCE_BLOCK_SIZE = 64 * 1024;
// Bytes read per call when a member is passed over by reading it.
constexpr std::size_t SKIP_CHUNK_SIZE = 64 * 1024;

// LHA headers hold their names in the DOS code page with nothing to say so, and libarchive gives
// up on a name it cannot convert into the locale's character set, losing the rest of the archive.
// So its headers are read as ISO-8859-1 (every byte one character) into UTF-8 (every character
// has a place there), and each name is turned back into the bytes it was stored as.
constexpr const char* LHA_NAME_OPTION = "lha:hdrcharset=ISO-8859-1";

// The C.UTF-8 character types, or nothing where the host has no such locale.
locale_t utf8_character_types() {
  static const locale_t types = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return types;
}

// Makes the library convert names into UTF-8 on this thread while it lives.
struct utf8_names_scope {
  locale_t previous = static_cast<locale_t>(0);
  utf8_names_scope() {
    if (locale_t types = utf8_character_types()) previous = ::uselocale(types);
  }
  ~utf8_names_scope() {
    if (previous != static_cast<locale_t>(0)) ::uselocale(previous);
  }
};

// `name` (UTF-8 of ISO-8859-1 characters) as the bytes it was stored as.
std::string stored_lha_name(std::string_view name) {
  std::string bytes;
  bytes.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    const bool two_bytes = (lead == 0xC2 || lead == 0xC3) && i + 1 < name.size() &&
                           (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80;
    if (!two_bytes) {
      bytes += name[i];
      continue;
    }
    bytes += static_cast<char>((lead & 0x1F) << 6 | (static_cast<unsigned char>(name[++i]) & 0x3F));
  }
  return bytes;
}

// The most memory a run that reads archives may hold. While archives are open, the process may
// map no more private memory than it had when the first of them was opened plus what keeps it
// within that (RLIMIT_DATA, which the library's and the decompressors' allocations meet as
// any other): an archive that would need more (a dictionary, the entries of a huge header, an
// image's directory tree) fails to allocate and is passed over.
constexpr std::uint64_t RUN_MEMORY_BOUND = std::uint64_t{64} << 20;
// Left of the bound for what the process maps besides the heap as it runs (stacks, libraries).
constexpr std::uint64_t MEMORY_MARGIN = std::uint64_t{4} << 20;
// The least an archive is given, whatever the process holds already.
constexpr std::uint64_t ARCHIVE_MEMORY_LEAST = std::uint64_t{16} << 20;

// The bound while archives are open. The sanitizers' allocators end the process where an
// allocation fails, so their builds read archives without it.
struct memory_bound {
  int readers = 0;  // archive readers open (the main thread's)
  rlimit saved{};   // the limit before the first of them
  std::atomic<bool> in_force{false};
  std::atomic<bool> reached{false};  // an allocation failed for it: the archives open are passed over
};
memory_bound bound;

// The value in KiB of the line `key` of /proc/self/status; 0 when it cannot be read.
[[maybe_unused]] std::uint64_t status_kib(const char* status, const char* key) {
  const char* line = std::strstr(status, key);
  return line != nullptr ? std::strtoull(line + std::strlen(key), nullptr, 10) : 0;
}

void start_memory_bound() {
  if (bound.readers++ != 0) return;
  bound.reached.store(false);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  FILE* file = std::fopen("/proc/self/status", "re");
  if (file == nullptr) return;
  char status[4096];
  const std::size_t size = std::fread(status, 1, sizeof status - 1, file);
  std::fclose(file);
  status[size] = '\0';
  const std::uint64_t data = status_kib(status, "VmData:") << 10;
  const std::uint64_t resident = status_kib(status, "VmRSS:") << 10;
  if (data == 0 || ::getrlimit(RLIMIT_DATA, &bound.saved) != 0) return;
  const std::uint64_t allowed =
      resident + MEMORY_MARGIN + ARCHIVE_MEMORY_LEAST >= RUN_MEMORY_BOUND
          ? ARCHIVE_MEMORY_LEAST
          : RUN_MEMORY_BOUND - resident - MEMORY_MARGIN;
  rlimit limited = bound.saved;
  if (limited.rlim_cur != RLIM_INFINITY && limited.rlim_cur <= data + allowed) return;
  limited.rlim_cur = data + allowed;
  if (::setrlimit(RLIMIT_DATA, &limited) == 0) bound.in_force.store(true);
#endif
}

void end_memory_bound() {
  if (--bound.readers != 0) return;
  if (bound.in_force.exchange(false)) ::setrlimit(RLIMIT_DATA, &bound.saved);
}

}  // namespace

bool lift_archive_memory_bound() {
  if (!bound.in_force.exchange(false)) return false;
  bound.reached.store(true);
  ::setrlimit(RLIMIT_DATA, &bound.saved);
  return true;
}

struct archive_reader {
  ::archive* handle = nullptr;
  archive_budget* budget = nullptr;
  std::string error;
  // Members can be passed over without decompressing them (set once the format is known).
  bool seek_to_skip = false;
  bool can_seek = false;
  // Of an archive in a compressed stream (a .tar.gz): the stream's bytes the budget counts,
  // headers and all, in place of the members' data.
  bool filtered = false;
  std::uint64_t filter_output_counted = 0;

  // Source: a file on disk ...
  std::optional<dos_file> file;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> block;
  // ... or bytes in memory ...
  std::vector<std::uint8_t> memory;
  // ... or the current member of another archive, after the bytes already read from it.
  archive_reader* outer = nullptr;
  std::span<const std::uint8_t> already_read;
  // Set when one of EXID's own formats reads the archive, which the library then never sees.
  std::unique_ptr<packed_reader> own;

  archive_reader() { start_memory_bound(); }
  ~archive_reader() {
    if (handle != nullptr) libarchive().archive_read_free(handle);
    if (file) close_file(*file);
    end_memory_bound();
  }
};

void archive_reader_deleter::operator()(archive_reader* reader) const { delete reader; }

bool archive_support() { return loaded_libarchive() != nullptr; }

std::string archive_support_failure() {
  loaded_libarchive();
  return load_failure;
}

namespace {

// True when the archives open went past the memory bound, or the library's last call on
// `reader`, made with errno cleared, failed for want of memory: the library does not always
// say so, but the allocation that failed left ENOMEM in errno.
bool out_of_memory(const archive_reader& reader) {
  return bound.reached.load() || errno == ENOMEM || libarchive().archive_errno(reader.handle) == ENOMEM;
}

void keep_error(archive_reader& reader, const char* fallback) {
  const char* text = libarchive().archive_error_string(reader.handle);
  reader.error = text != nullptr ? text : fallback;
}

// A handle that reads the formats and compressions EXID looks into, and nothing else.
::archive* new_handle() {
  const libarchive_calls& library = libarchive();
  ::archive* handle = library.archive_read_new();
  if (handle == nullptr) return nullptr;
  library.archive_read_support_format_zip(handle);
  library.archive_read_support_format_lha(handle);
  library.archive_read_support_format_7zip(handle);
  library.archive_read_support_format_rar(handle);
  library.archive_read_support_format_rar5(handle);
  library.archive_read_support_format_cab(handle);
  library.archive_read_support_format_iso9660(handle);
  library.archive_read_support_format_tar(handle);
  library.archive_read_support_filter_gzip(handle);
  library.archive_read_support_filter_bzip2(handle);
  library.archive_read_support_filter_xz(handle);
  if (utf8_character_types() != static_cast<locale_t>(0)) {
    const utf8_names_scope utf8_names;
    library.archive_read_set_options(handle, LHA_NAME_OPTION);
  }
  return handle;
}

la_ssize_t read_file_block(::archive*, void* context, const void** out) {
  archive_reader& reader = *static_cast<archive_reader*>(context);
  long got = read_file_at(*reader.file, reader.position, reader.block.data(), reader.block.size());
  if (got < 0) return -1;
  reader.position += static_cast<std::uint64_t>(got);
  *out = reader.block.data();
  return got;
}

la_int64_t skip_file_bytes(::archive*, void* context, la_int64_t request) {
  archive_reader& reader = *static_cast<archive_reader*>(context);
  const std::uint64_t left = reader.file->size - std::min(reader.position, reader.file->size);
  const std::uint64_t skipped = std::min(left, static_cast<std::uint64_t>(request));
  reader.position += skipped;
  return static_cast<la_int64_t>(skipped);
}

la_int64_t seek_file(::archive*, void* context, la_int64_t offset, int whence) {
  archive_reader& reader = *static_cast<archive_reader*>(context);
  la_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<la_int64_t>(reader.position);
  if (whence == SEEK_END) base = static_cast<la_int64_t>(reader.file->size);
  const la_int64_t target = base + offset;
  if (target < 0 || target > static_cast<la_int64_t>(reader.file->size)) return ARCHIVE_FATAL;
  reader.position = static_cast<std::uint64_t>(target);
  return target;
}

la_ssize_t read_outer_member(::archive* handle, void* context, const void** out) {
  archive_reader& reader = *static_cast<archive_reader*>(context);
  if (!reader.already_read.empty()) {
    *out = reader.already_read.data();
    const auto size = static_cast<la_ssize_t>(reader.already_read.size());
    reader.already_read = {};
    return size;
  }
  std::size_t count = 0;
  archive_status status = read_member(*reader.outer, reader.block.data(), reader.block.size(), count);
  if (status != ARCHIVE_STATUS_OK) {
    libarchive().archive_set_error(handle, -1, "%s", archive_error(*reader.outer).c_str());
    return -1;
  }
  *out = reader.block.data();
  return static_cast<la_ssize_t>(count);
}

// Opens `reader`, whose source is set, with the callbacks of that source.
archive_opened open_reader(archive_reader_ptr reader) {
  archive_opened opened;
  // Without the library nothing opens, as in a build without it.
  if (loaded_libarchive() == nullptr) {
    opened.status = ARCHIVE_STATUS_UNKNOWN_FORMAT;
    return opened;
  }
  const libarchive_calls& library = libarchive();
  reader->handle = new_handle();
  if (reader->handle == nullptr) {
    opened.status = ARCHIVE_STATUS_OVER_MEMORY;
    return opened;
  }
  ::archive* handle = reader->handle;
  int result;
  errno = 0;
  if (reader->file) {
    reader->block.resize(SOURCE_BLOCK_SIZE);
    library.archive_read_set_callback_data(handle, reader.get());
    library.archive_read_set_read_callback(handle, read_file_block);
    library.archive_read_set_skip_callback(handle, skip_file_bytes);
    library.archive_read_set_seek_callback(handle, seek_file);
    reader->can_seek = true;
    result = library.archive_read_open1(handle);
  } else if (reader->outer != nullptr) {
    reader->block.resize(SOURCE_BLOCK_SIZE);
    library.archive_read_set_callback_data(handle, reader.get());
    library.archive_read_set_read_callback(handle, read_outer_member);
    result = library.archive_read_open1(handle);
  } else {
    reader->can_seek = true;
    result = library.archive_read_open_memory(handle, reader->memory.data(), reader->memory.size());
  }
  if (result != ARCHIVE_OK) {
    // No format took the data: libarchive gives its file-format error before choosing one.
    const bool no_format =
        library.archive_format(handle) == 0 && library.archive_errno(handle) == EILSEQ;
    opened.status = no_format            ? ARCHIVE_STATUS_UNKNOWN_FORMAT
                    : out_of_memory(*reader) ? ARCHIVE_STATUS_OVER_MEMORY
                                             : ARCHIVE_STATUS_BROKEN;
    keep_error(*reader, "cannot be read");
    opened.error = reader->error;
    return opened;
  }
  opened.reader = std::move(reader);
  return opened;
}

archive_reader_ptr new_reader(archive_budget& budget) {
  archive_reader_ptr reader(new archive_reader);
  reader->budget = &budget;
  return reader;
}

// Adds what the compressed stream of `reader` gave out since the last count to its budget;
// true when the budget is spent.
bool count_filter_output(archive_reader& reader) {
  archive_budget& budget = *reader.budget;
  if (reader.filtered) {
    const la_int64_t given = libarchive().archive_filter_bytes(reader.handle, 0);
    const std::uint64_t total = given > 0 ? static_cast<std::uint64_t>(given) : 0;
    if (total > reader.filter_output_counted) {
      budget.used += total - reader.filter_output_counted;
      reader.filter_output_counted = total;
    }
  }
  return budget.used >= budget.limit;
}

// Formats whose members lie apart, each with its size, so a seekable source skips them unread.
bool members_lie_apart(int format) {
  switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
    case ARCHIVE_FORMAT_LHA:
    case ARCHIVE_FORMAT_ISO9660:
    case ARCHIVE_FORMAT_TAR:
      return true;
    default:
      return false;
  }
}

// `reader` opened by one of EXID's own formats.
archive_opened opened_as_own(archive_reader_ptr reader, std::unique_ptr<packed_reader> own) {
  reader->own = std::move(own);
  archive_opened opened;
  opened.reader = std::move(reader);
  return opened;
}

}  // namespace

archive_opened open_archive_file(int directory_fd, const std::string& name,
                                 archive_budget& budget, bool self_extractor) {
  archive_reader_ptr reader = new_reader(budget);
  archive_opened opened;
  if (std::optional<opened_file> file =
          open_for_examining(directory_fd, name.c_str(), nullptr, 0, opened.why)) {
    reader->file = file->file;
  } else {
    opened.status = ARCHIVE_STATUS_UNREADABLE;
    return opened;
  }
  dos_file* file = &*reader->file;
  const byte_source source{[file](std::uint64_t offset, std::uint8_t* out, std::size_t size) {
                             return read_file_at(*file, offset, out, size);
                           },
                           file->size};
  if (auto own = open_packed(source, self_extractor, budget))
    return opened_as_own(std::move(reader), std::move(own));
  return open_reader(std::move(reader));
}

archive_opened open_archive_in_memory(std::vector<std::uint8_t> data, archive_budget& budget,
                                      bool self_extractor) {
  archive_reader_ptr reader = new_reader(budget);
  if (auto own = open_packed_in_memory(data, self_extractor, budget))
    return opened_as_own(std::move(reader), std::move(own));
  reader->memory = std::move(data);
  return open_reader(std::move(reader));
}

archive_opened open_archive_in_member(archive_reader& outer,
                                      std::span<const std::uint8_t> already_read,
                                      archive_budget& budget) {
  archive_reader_ptr reader = new_reader(budget);
  reader->outer = &outer;
  reader->already_read = already_read;
  return open_reader(std::move(reader));
}

archive_status next_member(archive_reader& reader, member_header& member) {
  if (bound.reached.load()) return ARCHIVE_STATUS_OVER_MEMORY;
  if (reader.own) return next_packed_member(*reader.own, member);
  const libarchive_calls& library = libarchive();
  archive_entry* entry = nullptr;
  const utf8_names_scope utf8_names;
  if (reader.budget->used >= reader.budget->limit) return ARCHIVE_STATUS_OVER_BUDGET;
  errno = 0;
  const int result = library.archive_read_next_header(reader.handle, &entry);
  reader.filtered = library.archive_filter_count(reader.handle) > 1;
  if (count_filter_output(reader)) return ARCHIVE_STATUS_OVER_BUDGET;
  if (bound.reached.load()) return ARCHIVE_STATUS_OVER_MEMORY;
  if (result == ARCHIVE_EOF) return ARCHIVE_STATUS_END;
  // A warning (a name in another character set, say) leaves the member readable.
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
    const bool memory = out_of_memory(reader);
    keep_error(reader, "damaged archive");
    return memory ? ARCHIVE_STATUS_OVER_MEMORY : ARCHIVE_STATUS_BROKEN;
  }
  const char* path = library.archive_entry_pathname(entry);
  if (path == nullptr) path = library.archive_entry_pathname_utf8(entry);
  member.path = path != nullptr ? path : "";
  if ((library.archive_format(reader.handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_LHA &&
      utf8_character_types() != static_cast<locale_t>(0)) {
    member.path = stored_lha_name(member.path);
  }
  member.regular = library.archive_entry_filetype(entry) == AE_IFREG &&
                   library.archive_entry_hardlink(entry) == nullptr;
  member.size.reset();
  if (library.archive_entry_size_is_set(entry) && library.archive_entry_size(entry) >= 0) {
    member.size = static_cast<std::uint64_t>(library.archive_entry_size(entry));
  }
  reader.seek_to_skip = reader.can_seek && !reader.filtered &&
                        members_lie_apart(library.archive_format(reader.handle));
  return ARCHIVE_STATUS_OK;
}

archive_status read_member(archive_reader& reader, std::uint8_t* out, std::size_t size,
                           std::size_t& count) {
  count = 0;
  if (bound.reached.load()) return ARCHIVE_STATUS_OVER_MEMORY;
  if (reader.own) return read_packed_member(*reader.own, out, size, count);
  archive_budget& budget = *reader.budget;
  while (count < size) {
    if (budget.used >= budget.limit) return ARCHIVE_STATUS_OVER_BUDGET;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - count, budget.limit - budget.used));
    errno = 0;
    const la_ssize_t got = libarchive().archive_read_data(reader.handle, out + count, wanted);
    if (count_filter_output(reader)) return ARCHIVE_STATUS_OVER_BUDGET;
    if (bound.reached.load()) return ARCHIVE_STATUS_OVER_MEMORY;
    if (got == 0) break;
    if (got < 0) {
      const bool memory = out_of_memory(reader);
      keep_error(reader, "damaged member");
      if (memory) return ARCHIVE_STATUS_OVER_MEMORY;
      return got == ARCHIVE_FATAL ? ARCHIVE_STATUS_BROKEN : ARCHIVE_STATUS_DAMAGED;
    }
    count += static_cast<std::size_t>(got);
    if (!reader.filtered) budget.used += static_cast<std::uint64_t>(got);
  }
  return ARCHIVE_STATUS_OK;
}

archive_status skip_member(archive_reader& reader, std::uint64_t* counted) {
  if (reader.own) return skip_packed_member(*reader.own, counted);
  // Left to the library, which seeks past the member on the next header.
  if (counted == nullptr && reader.seek_to_skip) return ARCHIVE_STATUS_OK;
  std::uint8_t chunk[SKIP_CHUNK_SIZE];
  for (;;) {
    std::size_t count = 0;
    const archive_status status = read_member(reader, chunk, sizeof chunk, count);
    if (status != ARCHIVE_STATUS_OK) return status;
    if (counted != nullptr) *counted += count;
    if (count < sizeof chunk) return ARCHIVE_STATUS_OK;
  }
}

const std::string& archive_error(const archive_reader& reader) {
  return reader.own ? reader.own->error : reader.error;
}
