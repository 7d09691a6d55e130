// Archives of EXID's own formats behind the archive-reader seam. Decoders cannot resume, so a
// member is decoded again, to a larger limit, when the walk reads past what was decoded.
#include "platform/packed_reader.h"

#include <algorithm>
#include <cstring>

#include "dos/packed_formats.h"

namespace {

// Decoded bytes asked for at first; each later decoding asks for at least twice as many.
constexpr std::size_t FIRST_DECODE_SIZE = 64 * 1024;
// A member whose packed data is larger is not read, nor one that must be decoded further:
// as large as the nested archives the walk holds in memory.
constexpr std::uint64_t PACKED_MEMORY_LIMIT = std::uint64_t{8} << 20;
constexpr std::size_t DECODED_MEMORY_LIMIT = std::size_t{8} << 20;
// Buffers larger than this are given back between members.
constexpr std::size_t KEPT_CAPACITY = std::size_t{1} << 20;
constexpr std::size_t SKIP_CHUNK_SIZE = 64 * 1024;

void release_large(std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  if (buffer.capacity() > KEPT_CAPACITY) std::vector<std::uint8_t>().swap(buffer);
}

archive_status fail(packed_reader& reader, archive_status status, std::string error) {
  reader.error = std::move(error);
  return status;
}

// Reads the member's packed bytes once.
archive_status load_packed(packed_reader& reader) {
  if (reader.packed_loaded) return ARCHIVE_STATUS_OK;
  const packed_member& member = reader.member;
  if (member.packed_size > PACKED_MEMORY_LIMIT)
    return fail(reader, ARCHIVE_STATUS_DAMAGED, "member too large to be read");
  const std::uint64_t start = std::min(member.data_offset, reader.source.size);
  const std::uint64_t available = std::min(member.packed_size, reader.source.size - start);
  // Each member is loaded once, so members whose data lie apart load no more than the whole
  // archive: more means members share their data, and an archive of thousands of members
  // over one large stream would take minutes to read.
  if (available > reader.source.size - std::min(reader.packed_total, reader.source.size))
    return fail(reader, ARCHIVE_STATUS_BROKEN, "members overlap");
  reader.packed_total += available;
  reader.packed.resize(static_cast<std::size_t>(available));
  const long got = reader.source.read_at(start, reader.packed.data(), reader.packed.size());
  if (got < 0) return fail(reader, ARCHIVE_STATUS_BROKEN, "read error");
  reader.packed.resize(static_cast<std::size_t>(got));
  reader.packed_loaded = true;
  return ARCHIVE_STATUS_OK;
}

// Decodes the member until `decoded` holds its first `end` bytes, or all of it when shorter.
// Every byte decoded, again or not, is counted in the budget.
archive_status decode_up_to(packed_reader& reader, std::size_t end) {
  const packed_member& member = reader.member;
  end = static_cast<std::size_t>(std::min<std::uint64_t>(end, member.size));
  if (reader.decoded.size() >= end || reader.damaged) return ARCHIVE_STATUS_OK;
  if (member.unreadable) return fail(reader, ARCHIVE_STATUS_DAMAGED, member.why);
  if (archive_status status = load_packed(reader); status != ARCHIVE_STATUS_OK) return status;
  if (end > DECODED_MEMORY_LIMIT)
    return fail(reader, ARCHIVE_STATUS_DAMAGED, "member too large to be read");
  std::size_t limit = std::max({end, 2 * reader.decoded.size(), FIRST_DECODE_SIZE});
  limit = static_cast<std::size_t>(std::min<std::uint64_t>(
      {limit, member.size, DECODED_MEMORY_LIMIT}));
  archive_budget& budget = *reader.budget;
  const std::uint64_t allowed = budget.limit - std::min(budget.used, budget.limit);
  if (allowed < end) return ARCHIVE_STATUS_OVER_BUDGET;
  limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, allowed));
  const decode_status status = reader.format->decode(member, reader.packed, limit, reader.decoded);
  budget.used += reader.decoded.size();
  reader.damaged = status == DECODE_DAMAGED;
  return ARCHIVE_STATUS_OK;
}

}  // namespace

std::unique_ptr<packed_reader> open_packed(const byte_source& source, bool self_extractor,
                                           archive_budget& budget) {
  for (const packed_format* format : packed_formats()) {
    walk_cursor cursor;
    if (!format->start(source, self_extractor, cursor)) continue;
    auto reader = std::make_unique<packed_reader>();
    reader->format = format;
    reader->source = source;
    reader->cursor = cursor;
    reader->budget = &budget;
    return reader;
  }
  return nullptr;
}

std::unique_ptr<packed_reader> open_packed_in_memory(std::vector<std::uint8_t>& data,
                                                     bool self_extractor, archive_budget& budget) {
  // The bytes stay where they are when the vector is moved into the reader.
  const std::uint8_t* bytes = data.data();
  byte_source source;
  source.size = data.size();
  source.read_at = [bytes, size = data.size()](std::uint64_t offset, std::uint8_t* out,
                                               std::size_t count) -> long {
    if (offset >= size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    std::memcpy(out, bytes + offset, n);
    return static_cast<long>(n);
  };
  std::unique_ptr<packed_reader> reader = open_packed(source, self_extractor, budget);
  if (reader) reader->memory = std::move(data);
  return reader;
}

archive_status next_packed_member(packed_reader& reader, member_header& header) {
  reader.packed_loaded = false;
  release_large(reader.packed);
  release_large(reader.decoded);
  reader.damaged = false;
  reader.position = 0;
  switch (reader.format->next(reader.source, reader.cursor, reader.member)) {
    case MEMBER_END:
      return ARCHIVE_STATUS_END;
    case MEMBER_BROKEN:
      return fail(reader, ARCHIVE_STATUS_BROKEN, "damaged archive");
    case MEMBER_FOUND:
      break;
  }
  header.path = reader.member.path;
  header.regular = reader.member.regular;
  header.size = reader.member.size;
  return ARCHIVE_STATUS_OK;
}

archive_status read_packed_member(packed_reader& reader, std::uint8_t* out, std::size_t size,
                                  std::size_t& count) {
  count = 0;
  if (reader.position >= reader.member.size) return ARCHIVE_STATUS_OK;
  const std::size_t end =
      size > DECODED_MEMORY_LIMIT ? DECODED_MEMORY_LIMIT + 1 : reader.position + size;
  const archive_status status = decode_up_to(reader, end);
  if (reader.position < reader.decoded.size()) {
    count = std::min(size, reader.decoded.size() - reader.position);
    std::memcpy(out, reader.decoded.data() + reader.position, count);
    reader.position += count;
  }
  if (reader.position >= reader.member.size) {
    // Read to its end: nothing of it is read again, so its buffers go before the walk
    // opens it as an archive.
    release_large(reader.packed);
    release_large(reader.decoded);
    reader.packed_loaded = false;
    return ARCHIVE_STATUS_OK;
  }
  if (count == size) return ARCHIVE_STATUS_OK;
  if (status != ARCHIVE_STATUS_OK) return status;
  if (reader.damaged) return fail(reader, ARCHIVE_STATUS_DAMAGED, "damaged member");
  return ARCHIVE_STATUS_OVER_BUDGET;
}

archive_status skip_packed_member(packed_reader& reader, std::uint64_t* counted) {
  // Every member lies where its header says, so passing over one reads nothing.
  if (counted == nullptr) return ARCHIVE_STATUS_OK;
  std::vector<std::uint8_t> chunk(SKIP_CHUNK_SIZE);
  for (;;) {
    std::size_t count = 0;
    const archive_status status = read_packed_member(reader, chunk.data(), chunk.size(), count);
    if (status != ARCHIVE_STATUS_OK) return status;
    *counted += count;
    if (count < chunk.size()) return ARCHIVE_STATUS_OK;
  }
}
