// Writes the DOS-era archive benchmark's tree: ZIP files of 10 to 200 KiB whose EXE and COM
// members are shrunk or imploded (the methods of the DOS years that Debian's unzip reads),
// 50 to a directory. Packed by the test encoders.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dos/zip_test_encoders.h"

namespace {

namespace fs = std::filesystem;

constexpr int ARCHIVES_PER_DIRECTORY = 50;

// An EXE (MZ header announcing its size) or a COM image of 2 to 40 KiB: code-like text with
// random bytes, so that it packs as programs do.
zip_test_member make_member(std::mt19937& random, int index, int method, unsigned flags) {
  const bool is_exe = random() % 10 < 7;
  const std::size_t size = 2048 + random() % (38 * 1024);
  byte_string data = sample_bytes(size, static_cast<unsigned>(random()));
  if (is_exe) {
    data[0] = 'M';
    data[1] = 'Z';
    data[2] = static_cast<std::uint8_t>(size % 512);
    data[3] = static_cast<std::uint8_t>((size % 512) >> 8);
    const std::size_t pages = (size + 511) / 512;
    data[4] = static_cast<std::uint8_t>(pages);
    data[5] = static_cast<std::uint8_t>(pages >> 8);
    data[8] = 2;
    data[9] = 0;
  }
  char name[16];
  std::snprintf(name, sizeof name, "P%03d.%s", index, is_exe ? "EXE" : "COM");
  return {name, data, method, flags};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_early_zip_tree OUTPUT ARCHIVES SEED\n");
    return 2;
  }
  const fs::path root = argv[1];
  const int archives = std::atoi(argv[2]);
  std::mt19937 random(static_cast<unsigned>(std::atoi(argv[3])));
  for (int a = 0; a < archives; ++a) {
    const fs::path dir = root / ("D" + std::to_string(a / ARCHIVES_PER_DIRECTORY));
    fs::create_directories(dir);
    std::vector<zip_test_member> members;
    std::size_t total = 0;
    const std::size_t target = (10 + random() % 191) * 1024;
    // Shrunk, or imploded in one of its four variants, as the archive's tool chose.
    const int kind = static_cast<int>(random() % 5);
    while (total < target || members.empty()) {
      members.push_back(make_member(random, static_cast<int>(members.size()), kind == 0 ? 1 : 6,
                                    kind == 0 ? 0u : static_cast<unsigned>((kind - 1) * 2)));
      total += members.back().data.size() / 2;
    }
    const byte_string zip = zip_test_archive(members);
    std::ofstream(dir / ("A" + std::to_string(a) + ".ZIP"), std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  }
  return 0;
}
