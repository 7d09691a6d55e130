// Examining one file: read the head, classify, take the size facts.
#include "report/examine.h"

#include "classify/com_classifier.h"

namespace {

constexpr std::size_t EXE_READ_SIZE = 1000;
constexpr std::size_t COM_READ_SIZE = 150;
constexpr std::size_t COM_SFX_READ_SIZE = 600;

// Fits the file read to the callback of read_ahead_source; `context` must point to the dos_file
// that examine_opened passes.
long read_opened_at(void* context, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  return read_file_at(*static_cast<dos_file*>(context), offset, out, size);
}

// An open file that is closed when the examination of it ends, however it ends.
struct closing_file {
  // A reference, so the file must outlive this object.
  dos_file& file;
  ~closing_file() { close_file(file); }
};

}  // namespace

std::size_t head_size(file_kind kind, const options& run) {
  if (kind == KIND_EXE) return run.check_sfx ? HEAD_BUFFER_SIZE : EXE_READ_SIZE;
  return run.check_sfx ? COM_SFX_READ_SIZE : COM_READ_SIZE;
}

bool passed_over_by_kind(file_kind kind, const options& run) {
  return kind == KIND_COM && run.overlay_filter == OVERLAY_FILTER_WITH;
}

std::uint32_t expected_size(const mz_header& header) {
  const std::uint32_t last_page = header.last_page_size;
  const std::uint32_t pages = header.page_count;
  // A last page size of 0 means the last page is full: 3 pages give 1536 bytes, while 3 pages with
  // 100 bytes in the last give 2 * 512 + 100 = 1124.
  if (last_page == 0) return pages * 512u;
  return (pages - 1u) * 512u + last_page;
}

verdict examine_head(bytes head, std::uint64_t size, const read_ahead_source& source,
                     file_kind kind, bool needs_program_signature, const options& run) {
  verdict result;
  result.size = size;
  // Tested before any classifying, so a file passed over keeps its size but no category.
  if (needs_program_signature && !has_program_signature(head)) {
    result.result = verdict::NOT_PROGRAM;
    return result;
  }
  result.result = verdict::CLASSIFIED;
  if (kind == KIND_EXE) {
    const mz_header header = parse_mz_header(head);
    result.found = classify_exe(source, head, header, run.check_sfx);
    result.announced = expected_size(header);
    // Only records show these facts, so a run without them is spared the extra reads.
    if (run.record_output != RECORDS_NONE && result.found.new_header == NEW_HEADER_PE) {
      result.pe = read_pe_facts(source, head);
    }
  } else {
    result.found = classify_com(head, run.check_sfx);
  }
  return result;
}

verdict examine_opened(opened_file& file, std::uint8_t* buffer, file_kind kind,
                       bool needs_program_signature, const options& run) {
  // Set up before the first read, so the file is closed on the failure return too, and stays open
  // while examine_head reads through it.
  const closing_file closer{file.file};
  verdict result;
  const long count = finish_head(file, buffer, head_size(kind, run), result.why);
  // A new verdict is already FAILED, and finish_head was handed its `why`.
  if (count < 0) return result;
  // The view covers only the bytes read, so a short file's classifier never sees the unfilled rest
  // of the buffer.
  return examine_head(bytes(buffer, static_cast<std::size_t>(count)), file.file.size,
                      {&file.file, read_opened_at}, kind, needs_program_signature, run);
}
