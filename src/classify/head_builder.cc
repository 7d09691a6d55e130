// Test-only fixtures for the classifiers.
#include "classify/head_builder.h"

#include <algorithm>
#include <cstring>

head_builder& head_builder::put(std::size_t offset, std::string_view raw) {
  if (data.size() < offset + raw.size()) data.resize(offset + raw.size());
  std::copy(raw.begin(), raw.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
  return *this;
}

head_builder& head_builder::put(std::size_t offset, const needle& signature) {
  const bytes raw = signature.view();
  if (data.size() < offset + raw.size()) data.resize(offset + raw.size());
  std::copy(raw.begin(), raw.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
  return *this;
}

head_builder& head_builder::put_u16le(std::size_t offset, std::uint16_t value) {
  const char raw[] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  return put(offset, std::string_view(raw, 2));
}

head_builder& head_builder::cut(std::size_t size) {
  data.resize(size);
  return *this;
}

head_builder& head_builder::mz(const mz_fields& fields) {
  if (data.size() < 0x1C) data.resize(0x1C);
  put(0x00, "MZ");
  put_u16le(0x08, fields.header_paragraphs);
  put_u16le(0x12, fields.checksum);
  put_u16le(0x14, fields.initial_ip);
  put_u16le(0x16, fields.initial_cs);
  return put_u16le(0x18, fields.relocation_offset);
}

head_builder& head_builder::jump_at_0x20(std::uint16_t displacement) {
  put(0x20, "\xE9");
  return put_u16le(0x21, displacement);
}

head_builder& head_builder::new_header_at(std::uint16_t offset) { return put_u16le(0x3C, offset); }

heap_bytes exact_copy(bytes from) {
  heap_bytes copy{std::make_unique<std::uint8_t[]>(from.size()), from.size()};
  if (!from.empty()) std::memcpy(copy.data.get(), from.data(), from.size());
  return copy;
}

long memory_file::read_at(void* context, std::uint64_t offset, std::uint8_t* out,
                          std::size_t size) {
  auto& file = *static_cast<memory_file*>(context);
  file.requests.push_back({offset, size});
  if (file.fails) return -1;
  if (offset >= file.contents.size()) return 0;
  const std::size_t count =
      std::min<std::size_t>(size, file.contents.size() - static_cast<std::size_t>(offset));
  std::memcpy(out, file.contents.data() + offset, count);
  return static_cast<long>(count);
}

std::uint8_t classify_exe_file(memory_file& file, std::size_t bytes_read, bool check_sfx) {
  const std::size_t n = std::min(bytes_read, file.contents.size());
  const heap_bytes head = exact_copy(bytes(file.contents).first(n));
  return classify_exe(file.source(), head.view(), check_sfx).id;
}

const char* read_ahead_fault(const std::vector<read_request>& requests, std::size_t bytes_read) {
  constexpr std::size_t ORDER[] = {7, 2, 2};
  std::size_t next = 0;
  for (const read_request& request : requests) {
    while (next < 3 && ORDER[next] != request.size) ++next;
    if (next == 3) return "read-aheads not some of 7, 2, 2 in order";
    ++next;
    if (request.offset + request.size <= bytes_read) return "read ahead of bytes the head holds";
  }
  return nullptr;
}
