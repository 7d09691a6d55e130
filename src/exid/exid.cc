// The library's entry points: its options turned into the run's, the verdicts of the report's
// records, and the scan's verdicts handed to the caller.
#include "exid/exid.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "classify/categories.h"
#include "classify/mz_header.h"
#include "dos/dos_text.h"
#include "messages/catalog.h"
#include "platform/host_directory.h"
#include "report/examine.h"
#include "report/file_report.h"
#include "report/record_fields.h"
#include "report/run_options.h"
#include "report/warnings.h"
#include "search/scan_pipeline.h"
#include "search/target.h"

namespace exid {
namespace {

// The texts in UTF-8, as records give them, and no warning on standard error: the caller is
// told of every failure it can act on.
void prepare_library() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    use_utf8_texts();
    silence_warnings();
  });
}

// The run of the program that `run` asks for, giving its records as --json does.
::options run_options(const options& run) {
  ::options internal;
  internal.check_sfx = run.check_sfx;
  internal.recurse = run.recurse;
  internal.look_in_archives = run.archives;
  internal.all_names = run.all_names;
  internal.jobs = run.jobs;
  internal.quiet = true;
  internal.record_output = RECORDS_JSON;
  internal.record_texts = false;
  internal.overlay_filter = run.overlay == overlay_filter::with_overlay      ? OVERLAY_FILTER_WITH
                            : run.overlay == overlay_filter::without_overlay ? OVERLAY_FILTER_WITHOUT
                                                                             : OVERLAY_FILTER_OFF;
  if (run.categories.empty()) internal.selected.fill(true);
  for (int id : run.categories) {
    if (id >= 0 && id < CATEGORY_COUNT) internal.selected[static_cast<std::size_t>(id)] = true;
  }
  return internal;
}

// The path fields of a file that has no record: the host's bytes and their UTF-8 form.
void set_path(verdict& out, std::string path) {
  std::string scratch;
  out.path.assign(valid_utf8(path, scratch));
  out.path_bytes = std::move(path);
}

// A failed verdict on `path`, told why by `why`.
verdict failed(std::string path, const failure& why) {
  verdict out;
  set_path(out, std::move(path));
  out.error_number = why.error_number;
  out.error_text.assign(failure_words(why));
  if (why.cause == FAILURE_NOT_REGULAR) {
    std::error_code ignored;
    out.error_number = std::filesystem::is_directory(out.path_bytes, ignored) ? EISDIR : EINVAL;
  } else if (out.error_number == 0) {
    out.error_number = why.cause == FAILURE_NO_MEMORY ? ENOMEM : EIO;
  }
  return out;
}

// Sets `out` to the verdict on `file` of a directory whose host path is `directory`, as its
// record gives it; a classified file's in the storage `out` holds.
void set_verdict(const ::options& run, const examined_file& file, const ::verdict& found,
                 std::string_view directory, verdict& out) {
  switch (found.result) {
    case ::verdict::CLASSIFIED: make_record(run, file, found, directory, out); return;
    case ::verdict::NOT_PROGRAM:
      out = verdict{};
      out.result = outcome::not_program;
      set_path(out, std::string(directory).append(file.name));
      return;
    case ::verdict::FAILED: out = failed(std::string(directory).append(file.name), found.why); return;
    case ::verdict::NO_MEMORY:
      out = failed(std::string(directory).append(file.name),
                   {FAILURE_NO_MEMORY, std::strerror(ENOMEM), ENOMEM});
      return;
  }
}

verdict library_verdict(const ::options& run, const examined_file& file, const ::verdict& found,
                        std::string_view directory) {
  verdict out;
  set_verdict(run, file, found, directory, out);
  return out;
}

// The classifier for a file named `name`, as the scan picks it; nothing for a name it passes
// over. `needs_program_signature` is set for another name examined under --all-names.
std::optional<file_kind> kind_of_name(std::string_view name, bool all_names,
                                      bool& needs_program_signature) {
  needs_program_signature = false;
  if (ends_with_ignoring_case(name, "EXE")) return KIND_EXE;
  if (ends_with_ignoring_case(name, "COM")) return KIND_COM;
  if (!all_names) return std::nullopt;
  needs_program_signature = true;
  return KIND_EXE;
}

long read_memory_at(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  const auto& data = *static_cast<const std::span<const std::uint8_t>*>(context);
  if (offset >= data.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(size, data.size() - offset);
  std::memcpy(out, data.data() + offset, count);
  return static_cast<long>(count);
}

// What a scan's sink works with.
struct library_sink {
  const ::options& run;
  const std::function<bool(verdict&&)>& take;
  report_state state{};
  bool stopped = false;
  verdict current{};  // handed to `take`; refilled in the storage it hands back
  std::string directory{};  // the host path of the directory of the file last taken
};

reported take_verdict(void* context, const std::string&, const examined_file& file,
                      const ::verdict& found) {
  library_sink& sink = *static_cast<library_sink*>(context);
  reported choice;
  if (found.result == ::verdict::NOT_PROGRAM) return choice;
  if (found.result == ::verdict::CLASSIFIED) {
    choice = choose_shown(sink.state, sink.run, found);
    if (choice.shown == NOT_SHOWN) return choice;
  }
  set_directory_path(file, sink.directory);
  set_verdict(sink.run, file, found, sink.directory, sink.current);
  if (!sink.take(std::move(sink.current))) {
    sink.stopped = true;
    choice.exit_code = 0;
  }
  return choice;
}

}  // namespace

std::vector<category> categories() {
  prepare_library();
  static constexpr const char* GROUPS[] = {"plain",      "packer",   "protector", "self_extractor",
                                           "new_format", "misnamed"};
  // A category's text in UTF-8, without its line end, its version shown as "1.xx".
  const auto text_of = [](const message_catalog& texts, int id) {
    const char* text = texts.exe_text[id] != nullptr ? texts.exe_text[id] : texts.com_text[id];
    std::string made = text != nullptr ? text : "";
    if (const auto at = made.find("%02d"); at != std::string::npos) made.replace(at, 4, "xx");
    if (const auto at = made.find("%s"); at != std::string::npos) {
      made.replace(at, 2, texts.new_exe_conjunction);
    }
    if (!made.empty() && made.back() == '\n') made.pop_back();
    return cp437_to_utf8(made);
  };
  std::vector<category> all;
  for (const category_facts& facts : CATEGORY_FACTS) {
    all.push_back({facts.id, facts.identifier, text_of(ENGLISH_CATALOG, facts.id),
                   text_of(DUTCH_CATALOG, facts.id), GROUPS[facts.group]});
  }
  return all;
}

verdict examine_bytes(std::span<const std::uint8_t> data, const options& run,
                      std::string_view name, std::optional<std::uint64_t> size) {
  prepare_library();
  const ::options internal = run_options(run);
  const std::uint64_t length = size.value_or(data.size());
  if (length < data.size()) data = data.first(static_cast<std::size_t>(length));
  bool needs_program_signature = false;
  std::optional<file_kind> kind =
      name.empty() ? (has_program_signature(data) ? KIND_EXE : KIND_COM)
                   : kind_of_name(name, run.all_names, needs_program_signature);
  ::verdict found;
  found.result = ::verdict::NOT_PROGRAM;
  if (kind) {
    const std::span<const std::uint8_t> head =
        data.first(std::min(data.size(), head_size(*kind, internal)));
    found = examine_head(head, length, {&data, read_memory_at}, *kind, needs_program_signature,
                         internal);
  }
  const examined_file file{.kind = kind.value_or(KIND_EXE), .name = name};
  return library_verdict(internal, file, found, {});
}

verdict examine_file(const std::string& path, const options& run) {
  prepare_library();
  const ::options internal = run_options(run);
  const std::size_t slash = path.rfind('/');
  auto directory = std::make_shared<host_directory>();
  directory->name = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in "/" names a directory, which is no file to examine.
  if (name.empty()) name = ".";
  directory_cache cache;
  failure why;
  const int fd = directory_fd(cache, directory, &why);
  if (fd < 0) return failed(path, why);
  thread_local std::vector<std::uint8_t> buffer(HEAD_BUFFER_SIZE);
  std::optional<opened_file> opened =
      open_for_examining(fd, name.c_str(), buffer.data(), head_size(KIND_EXE, internal), why);
  if (!opened) return failed(path, why);
  bool needs_program_signature = false;
  const std::optional<file_kind> kind = kind_of_name(name, run.all_names, needs_program_signature);
  ::verdict found;
  found.result = ::verdict::NOT_PROGRAM;
  if (kind) {
    found = examine_opened(*opened, buffer.data(), *kind, needs_program_signature, internal);
  } else {
    close_file(opened->file);
  }
  const examined_file file{.kind = kind.value_or(KIND_EXE), .name = name};
  return library_verdict(internal, file, found, directory->name);
}

scan_end scan(const std::vector<std::string>& targets, const options& run,
              const std::function<bool(verdict&&)>& take) {
  prepare_library();
  const ::options internal = run_options(run);
  const extension_rules rules{.all_names = run.all_names, .archives = run.archives};
  // Every target is checked before the first is scanned, as the program does.
  for (const std::string& argument : targets) {
    std::string target = argument;
    mark_directory_target(target);
    if (!accepted_file_pattern(target, HOST_PATH_LIMITS, rules)) {
      return {.error_number = EINVAL,
              .error_text = argument + ": " + catalog().extension_refused};
    }
  }
  const std::optional<std::vector<search_target>> prepared = prepare_targets(targets, rules);
  if (!prepared) return {.error_number = EINVAL, .error_text = catalog().extension_refused};
  library_sink sink{internal, take};
  report_state state;
  scan_targets(*prepared, internal, state, {}, nullptr, {take_verdict, &sink});
  scan_end end;
  end.stopped = sink.stopped;
  return end;
}

}  // namespace exid
