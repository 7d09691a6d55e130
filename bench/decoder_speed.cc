// Times EXID's own decoders of LZH, ARJ and ZOO members: every member of each archive given,
// decoded in memory 20 times over; prints the bytes made per second. With --make FILE DIR it
// first writes the archives no Debian program writes (FILE packed with -lh1- into DIR/LH1.LZH,
// with ZOO's LZW into DIR/LZW.ZOO).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dos/archive_oracle.h"
#include "dos/arj_archive.h"
#include "dos/lzh_archive.h"
#include "dos/lzh_test_encoders.h"
#include "dos/zoo_archive.h"
#include "dos/zoo_test_encoder.h"

namespace {

constexpr int ROUNDS = 20;

// The format of `path` by its last letters; LZH walked from its start whichever methods it holds.
const packed_format* format_of(const std::string& path) {
  const std::string ending = path.size() >= 4 ? path.substr(path.size() - 4) : path;
  if (ending == ".ARJ" || ending == ".arj") return &ARJ_FORMAT;
  if (ending == ".ZOO" || ending == ".zoo") return &ZOO_FORMAT;
  if (ending == ".LZH" || ending == ".lzh") return &LZH_FORMAT;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.size() >= 3 && paths[0] == "--make") {
    const byte_vector data = file_bytes(paths[1]);
    byte_vector lzh = lzh_level0_member("-lh1-", "DATA.BIN", data, encode_lh1(data));
    lzh.push_back(0);
    write_bytes(paths[2] + "/LH1.LZH", lzh);
    zoo_entry entry;
    entry.name = "DATA.BIN";
    entry.method = 1;
    entry.data = data;
    entry.packed = encode_zoo_lzw(data);
    write_bytes(paths[2] + "/LZW.ZOO", zoo_archive({entry}));
    return 0;
  }
  for (const std::string& path : paths) {
    const packed_format* format = format_of(path);
    if (format == nullptr) {
      std::fprintf(stderr, "decoder_speed: %s: not an LZH, ARJ or ZOO name\n", path.c_str());
      return 1;
    }
    const byte_vector archive = file_bytes(path);
    const byte_source source = memory_source(archive);
    walk_cursor cursor{0, archive.size(), 0, 0, {}};
    if (format != &LZH_FORMAT && !format->start(source, false, cursor)) {
      std::fprintf(stderr, "decoder_speed: %s: not read\n", path.c_str());
      return 1;
    }
    const walk_result walk = walk_members(*format, source, cursor);
    std::size_t made = 0;
    byte_vector out;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
      for (const packed_member& member : walk.members) {
        if (decode_member(*format, source, member, std::size_t{1} << 30, out) != DECODE_OK) {
          std::fprintf(stderr, "decoder_speed: %s: %s is damaged\n", path.c_str(), member.path.c_str());
          return 1;
        }
        made += out.size();
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / ROUNDS;
    std::printf("%s: %zu bytes in %.1f ms, %.0f MB/s\n", path.c_str(), made / ROUNDS, seconds * 1000,
                static_cast<double>(made) / ROUNDS / seconds / 1e6);
  }
  return 0;
}
