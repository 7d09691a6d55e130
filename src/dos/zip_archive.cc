// The ZIP walker: the end of central directory record searched for from the end (the comment
// follows it), the central directory for the members' names, sizes and methods, and each
// member's local header for where its data starts. Sizes come from the central directory,
// so members written with a data descriptor after their data read the same.
#include "dos/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "dos/zip_methods.h"

namespace {

using bytes = std::span<const std::uint8_t>;

constexpr std::string_view END_SIGNATURE = "PK\x05\x06";
constexpr std::string_view CENTRAL_SIGNATURE = "PK\x01\x02";
constexpr std::string_view LOCAL_SIGNATURE = "PK\x03\x04";
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t MAX_COMMENT = 0xFFFF;

constexpr unsigned FLAG_ENCRYPTED = 0x0001;
constexpr unsigned FLAG_LARGE_WINDOW = 0x0002;  // implode: 8 KiB dictionary
constexpr unsigned FLAG_LITERAL_TREE = 0x0004;  // implode: three trees

enum zip_method : int {
  METHOD_STORED = 0,
  METHOD_SHRUNK = 1,
  METHOD_REDUCED_1 = 2,
  METHOD_REDUCED_4 = 5,
  METHOD_IMPLODED = 6,
  METHOD_DEFLATED = 8,
};

std::uint32_t u16_at(bytes data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset] | data[offset + 1] << 8);
}
std::uint32_t u32_at(bytes data, std::size_t offset) {
  return u16_at(data, offset) | u16_at(data, offset + 2) << 16;
}
bool signature_at(bytes data, std::size_t offset, std::string_view signature) {
  if (offset > data.size() || data.size() - offset < signature.size()) return false;
  return std::equal(signature.begin(), signature.end(), data.begin() + offset,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Reads exactly `out.size()` bytes at `offset`; false when the source ends first or fails.
bool read_exact(const byte_source& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > source.size || source.size - offset < out.size()) return false;
  return source.read_at(offset, out.data(), out.size()) == static_cast<long>(out.size());
}

bool old_method(int method) { return method >= METHOD_SHRUNK && method <= METHOD_IMPLODED; }
bool method_read(int method) {
  return method == METHOD_STORED || old_method(method) || method == METHOD_DEFLATED;
}

// The central directory as the end record gives it, or nothing when the record names none
// that lies before it; only a self-extractor's may lie after other bytes.
std::optional<walk_cursor> find_central_directory(const byte_source& source, bool self_extractor) {
  const std::uint64_t tail_size = std::min<std::uint64_t>(source.size, END_SIZE + MAX_COMMENT);
  const std::uint64_t tail_start = source.size - tail_size;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
  if (tail.size() < END_SIZE || !read_exact(source, tail_start, tail)) return std::nullopt;
  for (std::size_t at = tail.size() - END_SIZE + 1; at-- > 0;) {
    if (!signature_at(tail, at, END_SIGNATURE)) continue;
    const bytes end(tail.data() + at, END_SIZE);
    // A split archive is not read here.
    if (u16_at(end, 4) != 0 || u16_at(end, 6) != 0) continue;
    const std::uint64_t end_offset = tail_start + at;
    const std::uint64_t directory_size = u32_at(end, 12), directory_offset = u32_at(end, 16);
    if (directory_size > end_offset) continue;
    const std::uint64_t directory_start = end_offset - directory_size;
    // Bytes before the archive (a self-extractor's program) move every offset by as much.
    // Elsewhere they are another file's: a ZIP archive stored in a tar file is not the tar.
    if (directory_offset > directory_start) continue;
    if (!self_extractor && directory_offset != directory_start) continue;
    walk_cursor cursor;
    cursor.next = directory_start;
    cursor.end = end_offset;
    cursor.base = directory_start - directory_offset;
    cursor.left = u16_at(end, 10);
    return cursor;
  }
  return std::nullopt;
}

// The central directory entry at `cursor.next`: its fixed fields and its name; nothing when
// it is not one.
struct central_entry {
  std::array<std::uint8_t, CENTRAL_SIZE> fields;
  std::string name;
  std::uint64_t length = 0;  // of the whole entry
};
std::optional<central_entry> read_central_entry(const byte_source& source, const walk_cursor& cursor) {
  central_entry entry;
  if (cursor.end - cursor.next < CENTRAL_SIZE || !read_exact(source, cursor.next, entry.fields) ||
      !signature_at(entry.fields, 0, CENTRAL_SIGNATURE)) {
    return std::nullopt;
  }
  const std::size_t name_length = u16_at(entry.fields, 28);
  entry.length = CENTRAL_SIZE + name_length + u16_at(entry.fields, 30) + u16_at(entry.fields, 32);
  if (cursor.end - cursor.next < entry.length) return std::nullopt;
  entry.name.resize(name_length);
  std::span<std::uint8_t> name(reinterpret_cast<std::uint8_t*>(entry.name.data()), name_length);
  if (!read_exact(source, cursor.next + CENTRAL_SIZE, name)) return std::nullopt;
  return entry;
}

bool zip_start(const byte_source& source, bool self_extractor, walk_cursor& cursor) {
  std::optional<walk_cursor> found = find_central_directory(source, self_extractor);
  if (!found) return false;
  // Taken only when a member needs a method of the DOS years.
  walk_cursor scan = *found;
  for (; scan.left > 0; --scan.left) {
    std::optional<central_entry> entry = read_central_entry(source, scan);
    if (!entry) return false;
    if (old_method(static_cast<int>(u16_at(entry->fields, 10)))) {
      cursor = *found;
      return true;
    }
    scan.next += entry->length;
  }
  return false;
}

// Hosts whose attributes are the DOS ones: DOS, OS/2, NTFS, VFAT.
bool dos_attributes(unsigned host) { return host == 0 || host == 6 || host == 11 || host == 14; }

member_step zip_next(const byte_source& source, walk_cursor& cursor, packed_member& member) {
  if (cursor.left == 0) return MEMBER_END;
  std::optional<central_entry> entry = read_central_entry(source, cursor);
  if (!entry) return MEMBER_BROKEN;
  cursor.next += entry->length;
  --cursor.left;
  const bytes fields = entry->fields;
  member = packed_member{};
  member.path = std::move(entry->name);
  const bool folder = !member.path.empty() && (member.path.back() == '/' || member.path.back() == '\\');
  // Directory (0x10) and volume label (0x08) attributes.
  const bool not_a_file = dos_attributes(fields[5]) && (fields[38] & 0x18) != 0;
  member.regular = !folder && !not_a_file;
  member.flags = u16_at(fields, 8);
  member.method = static_cast<int>(u16_at(fields, 10));
  member.packed_size = u32_at(fields, 20);
  member.size = u32_at(fields, 24);
  const std::uint64_t local = cursor.base + u32_at(fields, 42);
  std::array<std::uint8_t, LOCAL_SIZE> header;
  if ((member.flags & FLAG_ENCRYPTED) != 0) {
    member.unreadable = true;
    member.why = "encrypted member";
  } else if (!method_read(member.method)) {
    member.unreadable = true;
    member.why = "compression method " + std::to_string(member.method) + " is not read";
  } else if (!read_exact(source, local, header) || !signature_at(header, 0, LOCAL_SIGNATURE)) {
    member.unreadable = true;
    member.why = "local header not found";
  } else {
    member.data_offset = local + LOCAL_SIZE + u16_at(header, 26) + u16_at(header, 28);
  }
  return MEMBER_FOUND;
}

// Inflates raw deflate data into `out` until it holds `want` bytes; false when the stream is
// damaged or ends first.
bool inflate_raw(bytes packed, std::size_t want, std::vector<std::uint8_t>& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  out.resize(want);
  stream.next_in = const_cast<Bytef*>(packed.data());
  stream.next_out = out.data();
  bool ok = true;
  // zlib counts in unsigned int; a member's bytes are handed over in steps of at most 1 GiB.
  constexpr std::size_t STEP = std::size_t{1} << 30;
  std::size_t in_left = packed.size(), out_left = want;
  while (out_left > 0) {
    const uInt in_step = static_cast<uInt>(std::min(in_left, STEP));
    const uInt out_step = static_cast<uInt>(std::min(out_left, STEP));
    stream.avail_in = in_step;
    stream.avail_out = out_step;
    const int result = inflate(&stream, Z_NO_FLUSH);
    in_left -= in_step - stream.avail_in;
    out_left -= out_step - stream.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) {
      ok = false;
      break;
    }
  }
  inflateEnd(&stream);
  out.resize(want - out_left);
  return ok && out_left == 0;
}

decode_status zip_decode(const packed_member& member, bytes packed, std::size_t limit,
                         std::vector<std::uint8_t>& out) {
  out.clear();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(member.size, limit));
  out.reserve(want);
  bool ok = false;
  switch (member.method) {
    case METHOD_STORED:
      out.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(std::min(want, packed.size())));
      ok = out.size() == want;
      break;
    case METHOD_SHRUNK:
      ok = unshrink(packed, want, out);
      break;
    case METHOD_IMPLODED:
      ok = explode(packed, (member.flags & FLAG_LARGE_WINDOW) != 0,
                   (member.flags & FLAG_LITERAL_TREE) != 0, want, out);
      break;
    case METHOD_DEFLATED:
      ok = inflate_raw(packed, want, out);
      break;
    default:
      if (member.method >= METHOD_REDUCED_1 && member.method <= METHOD_REDUCED_4)
        ok = unreduce(packed, member.method - METHOD_REDUCED_1 + 1, want, out);
      break;
  }
  return ok ? DECODE_OK : DECODE_DAMAGED;
}

}  // namespace

const packed_format ZIP_FORMAT = {"ZIP", zip_start, zip_next, zip_decode};
