// Writes the archive benchmark's tree: ZIP, LZH and 7z files of EXE and COM members, 50 to a
// directory. ZIP and 7z are written by libarchive; LZH (which it cannot write) as stored members.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int MEMBERS_PER_ARCHIVE = 10;
constexpr int ARCHIVES_PER_DIRECTORY = 50;

struct member {
  std::string name;
  std::string data;
};

void put_u16le(std::string& data, std::size_t offset, unsigned value) {
  data[offset] = static_cast<char>(value & 0xFF);
  data[offset + 1] = static_cast<char>(value >> 8 & 0xFF);
}

// An EXE (MZ header announcing its size, some with a packer mark) or a COM image of 2 to 48
// KiB: half code-like random bytes, half runs, so that it compresses as programs do.
member make_member(std::mt19937& random, int index) {
  const bool is_exe = random() % 10 < 7;
  const std::size_t size = 2048 + random() % (46 * 1024);
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 64 < 32 ? random() : i / 64);
  if (is_exe) {
    data.replace(0, 2, "MZ");
    put_u16le(data, 2, size % 512);
    put_u16le(data, 4, static_cast<unsigned>((size + 511) / 512));
    put_u16le(data, 8, 2);
    put_u16le(data, 0x14, 0);
    put_u16le(data, 0x16, 0);
    put_u16le(data, 0x3C, static_cast<unsigned>(random() % 0x8000));
    if (random() % 4 == 0) data.replace(0x1C, 8, "\x0F\x10PKLITE");
  } else {
    data.replace(0, 5, "\xB8\x00\x4C\xCD\x21");
  }
  char name[32];
  std::snprintf(name, sizeof name, "%sPROG%02d.%s", index % 3 == 0 ? "BIN/" : "", index,
                is_exe ? "EXE" : "COM");
  return {name, data};
}

void write_with_libarchive(const fs::path& path, const std::vector<member>& members, bool seven_zip) {
  archive* a = archive_write_new();
  if (seven_zip) {
    archive_write_set_format_7zip(a);
    archive_write_set_options(a, "7zip:compression-level=1");
  } else {
    archive_write_set_format_zip(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), archive_error_string(a));
    std::exit(1);
  }
  for (const member& m : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.data.size()));
    archive_write_header(a, entry);
    archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The CRC of LZH headers: CRC-16 with the reflected polynomial 0xA001, starting at 0.
unsigned crc16(const std::string& data) {
  unsigned crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// A stored (-lh0-), level-0 LZH archive.
void write_lzh(const fs::path& path, const std::vector<member>& members) {
  std::string archive;
  for (const member& m : members) {
    std::string name = m.name;
    for (char& c : name) if (c == '/') c = '\\';
    std::string body(22 + name.size(), '\0');
    body.replace(0, 5, "-lh0-");
    for (int i = 0; i < 4; ++i) {
      body[5 + i] = static_cast<char>(m.data.size() >> (8 * i) & 0xFF);
      body[9 + i] = static_cast<char>(m.data.size() >> (8 * i) & 0xFF);
    }
    body[17] = 0x20;
    body[19] = static_cast<char>(name.size());
    body.replace(20, name.size(), name);
    put_u16le(body, 20 + name.size(), crc16(m.data));
    unsigned char sum = 0;
    for (unsigned char c : body) sum = static_cast<unsigned char>(sum + c);
    archive += static_cast<char>(body.size());
    archive += static_cast<char>(sum);
    archive += body + m.data;
  }
  archive += '\0';
  std::ofstream(path, std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_archive_tree OUTPUT ZIPS LZHS SEVEN_ZIPS SEED\n");
    return 2;
  }
  const fs::path root = argv[1];
  const int counts[] = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};
  const char* endings[] = {".ZIP", ".LZH", ".7Z"};
  std::mt19937 random(static_cast<unsigned>(std::atoi(argv[5])));
  fs::remove_all(root);
  int written = 0;
  long members_written = 0;
  for (int kind = 0; kind < 3; ++kind) {
    for (int i = 0; i < counts[kind]; ++i, ++written) {
      char directory[32], name[32];
      std::snprintf(directory, sizeof directory, "SET%03d", written / ARCHIVES_PER_DIRECTORY);
      std::snprintf(name, sizeof name, "A%05d%s", written, endings[kind]);
      fs::create_directories(root / directory);
      std::vector<member> members;
      for (int m = 0; m < MEMBERS_PER_ARCHIVE; ++m) members.push_back(make_member(random, m));
      members_written += MEMBERS_PER_ARCHIVE;
      if (kind == 1) {
        write_lzh(root / directory / name, members);
      } else {
        write_with_libarchive(root / directory / name, members, kind == 2);
      }
    }
  }
  std::printf("archives %d members %ld\n", written, members_written);
  return 0;
}
