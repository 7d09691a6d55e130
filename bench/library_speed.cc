// Verdicts a second of exid::examine_bytes on one thread, on heads held in memory: the first
// bytes of every EXE and COM file of a tree (as many as /D reads of it) with its real size.
// Usage: library_speed DIRECTORY [SECONDS]
#include <exid/exid.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct held_head {
  std::vector<std::uint8_t> head;
  std::uint64_t size;
  std::string name;
};

bool ends_with_ignoring_case(const std::string& name, const char* ending) {
  const std::size_t length = std::char_traits<char>::length(ending);
  if (name.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[name.size() - length + i])) != ending[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: library_speed DIRECTORY [SECONDS]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  std::vector<held_head> heads;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const bool exe = ends_with_ignoring_case(name, "EXE");
    if (!exe && !ends_with_ignoring_case(name, "COM")) continue;
    // The bytes /D reads of it: 1000 of an EXE file, 150 of a COM file.
    std::vector<std::uint8_t> head(exe ? 1000 : 150);
    std::ifstream in(entry.path(), std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    heads.push_back({std::move(head), entry.file_size(), name});
  }
  if (heads.empty()) {
    std::fprintf(stderr, "library_speed: no EXE or COM files in %s\n", argv[1]);
    return 1;
  }
  const exid::options run;
  std::uint64_t verdicts = 0, normal = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    for (const held_head& h : heads) {
      const exid::verdict v = exid::examine_bytes(h.head, run, h.name, h.size);
      normal += v.category == 10;
      ++verdicts;
    }
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  std::printf("%zu heads, %llu verdicts in %.2f s: %.0f verdicts/s on one thread (%llu normal)\n",
              heads.size(), static_cast<unsigned long long>(verdicts), elapsed, verdicts / elapsed,
              static_cast<unsigned long long>(normal));
  return 0;
}
