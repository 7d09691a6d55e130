// Test-only fixtures for the classifiers.
#include "classify/classify_fixtures.h"

#include <algorithm>
#include <cstring>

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
  constexpr std::size_t ORDER[] = {7, 4, 2};
  std::size_t next = 0;
  for (const read_request& request : requests) {
    while (next < 3 && ORDER[next] != request.size) ++next;
    if (next == 3) return "read-aheads not some of 7, 4, 2 in order";
    ++next;
    if (request.offset + request.size <= bytes_read) return "read ahead of bytes the head holds";
  }
  return nullptr;
}
