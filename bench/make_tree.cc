// Writes a seeded, deterministic tree of DOS-style EXE, COM and other files for the benchmark.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sizes of the generated files, in bytes.
constexpr std::uint32_t TREE_MIN_FILE_SIZE = 2 * 1024;
constexpr std::uint32_t TREE_MAX_FILE_SIZE = 64 * 1024;
// Directories are laid out as chains this deep below the root.
constexpr std::uint32_t TREE_DEPTH = 4;

// splitmix64: small, fast, and the same sequence on every host.
struct random_source {
  std::uint64_t state = 0;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number from 0 to `limit` - 1; `limit` must not be 0.
  std::uint32_t below(std::uint32_t limit) {
    return static_cast<std::uint32_t>((next() >> 32) * limit >> 32);
  }
  // A number from `low` to `high`, both included.
  std::uint32_t between(std::uint32_t low, std::uint32_t high) {
    return low + below(high - low + 1);
  }
  // True with a chance of `percent` in 100.
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

struct tree_counts {
  std::uint64_t exe = 0;
  std::uint64_t com = 0;
  std::uint64_t other = 0;
  std::uint64_t bytes = 0;
};

void put_u16le(std::vector<std::uint8_t>& data, std::size_t offset, std::uint32_t value) {
  if (offset + 2 > data.size()) return;
  data[offset] = static_cast<std::uint8_t>(value & 0xFF);
  data[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void put_bytes(std::vector<std::uint8_t>& data, std::size_t offset, const void* raw,
               std::size_t size) {
  if (offset > data.size() || data.size() - offset < size) return;
  std::memcpy(data.data() + offset, raw, size);
}

void put_text(std::vector<std::uint8_t>& data, std::size_t offset, const char* text) {
  put_bytes(data, offset, text, std::strlen(text));
}

void fill_random(std::vector<std::uint8_t>& data, random_source& random) {
  std::size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    std::uint64_t word = random.next();
    std::memcpy(data.data() + i, &word, 8);
  }
  for (; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(random.next());
}

// Text that a self-extracting archive or a packer shows; planted in some EXE heads.
constexpr const char* TREE_EXE_TEXTS[] = {
    "PKWARE", "aRJsfX", "LHa's SFX", "NoGate", "DWC -", "Sez", "Hyper", "Decryptor",
};

// An MZ executable of `size` bytes with its page fields, relocations, entry point, and maybe an
// overlay or marks.
void make_exe(std::vector<std::uint8_t>& data, std::uint32_t size, random_source& random) {
  data.assign(size, 0);
  fill_random(data, random);

  std::uint32_t image = size;
  if (random.chance(20))
    image = size - random.between(1, size / 2);  // overlay appended
  else if (random.chance(3))
    image = size + random.between(1, 4096);  // shorter than announced
  std::uint32_t header_paragraphs = random.chance(70) ? 0x20 : 0x02;
  std::uint32_t header_size = header_paragraphs * 16;
  std::uint32_t relocations = header_paragraphs == 0x20 ? random.below(100) : 0;

  std::memset(data.data(), 0, header_size);
  put_text(data, 0x00, "MZ");
  put_u16le(data, 0x02, image % 512);          // bytes in the last page
  put_u16le(data, 0x04, (image + 511) / 512);  // pages
  put_u16le(data, 0x06, relocations);
  put_u16le(data, 0x08, header_paragraphs);
  put_u16le(data, 0x0A, random.between(0, 0x100));   // minimum extra paragraphs
  put_u16le(data, 0x0C, 0xFFFF);                     // maximum extra paragraphs
  put_u16le(data, 0x0E, random.between(0, 0x1000));  // initial SS
  put_u16le(data, 0x10, 0xFFFE);                     // initial SP
  put_u16le(data, 0x12, random.below(0x10000));      // checksum
  put_u16le(data, 0x18, 0x1C);                       // relocation table
  for (std::uint32_t r = 0; r < relocations; ++r) {
    put_u16le(data, 0x1C + 4 * r, random.below(0x10000));
    put_u16le(data, 0x1E + 4 * r, random.below(0x800));
  }

  // Entry point: at the start of the code in half of the files, anywhere in the image otherwise.
  std::uint32_t code_end = (image < size ? image : size) - 2;
  // Offsets far into the file (past any head that is read) for marks that are read ahead.
  std::uint32_t far_end = size - 16;
  std::uint32_t entry = header_size;
  if (random.chance(50)) entry = random.between(header_size, code_end);
  std::uint32_t code_offset = entry - header_size;
  put_u16le(data, 0x14, code_offset % 16);  // initial IP
  put_u16le(data, 0x16, code_offset / 16);  // initial CS

  std::uint32_t kind = random.below(100);
  if (kind < 8) {
    // PKLITE: version byte, commercial flag, then the name.
    data[0x1C] = static_cast<std::uint8_t>(random.between(0, 20));
    data[0x1D] = random.chance(25) ? 0x11 : 0x01;
    put_text(data, 0x1E, "PKLITE");
  } else if (kind < 16) {
    put_text(data, 0x1C, "LZ91");
  } else if (kind < 22) {
    // A near jump at 0x20 to the TINYPROG marks, inside the head or far beyond it.
    std::uint32_t target =
        random.chance(50) ? random.between(0x30, 0x300) : random.between(0x400, far_end);
    data[0x20] = 0xE9;
    put_u16le(data, 0x21, (target - 0x23) & 0xFFFF);
    const std::uint8_t marks[] = {0x1A, 0xEB, 0x00, 0x00, 0x00, 0x54, 0x5A};
    put_bytes(data, target - 1, marks, sizeof marks);
  } else if (kind < 28) {
    // A new-format executable: the new header lies past the DOS stub.
    std::uint32_t new_header = random.between(0x400, far_end) & ~0xFU;
    put_u16le(data, 0x18, 0x40);
    put_u16le(data, 0x3C, new_header);
    put_text(data, new_header, "NE");
  } else if (kind < 31) {
    const std::uint8_t exepack[] = {0x8C, 0xC0};
    put_bytes(data, entry, exepack, sizeof exepack);
  } else if (kind < 33) {
    const std::uint8_t pack[] = {0xEB, 0x08};
    put_bytes(data, entry, pack, sizeof pack);
  } else if (kind < 36) {
    const std::uint8_t diet[] = {0x03, 0x00, 0x00, 0x00, 0x1C};
    put_bytes(data, 0x14, diet, sizeof diet);
  } else if (kind < 38) {
    const std::uint8_t scrnch[] = {0xEB, 0x13, 0x73, 0x43, 0x68};
    put_bytes(data, 0x200, scrnch, sizeof scrnch);
  } else if (kind < 46) {
    // An archive or packer text, in the head or far into the file.
    const char* text = TREE_EXE_TEXTS[random.below(std::size(TREE_EXE_TEXTS))];
    std::uint32_t at =
        random.chance(50) ? random.between(0x20, 0x40) : random.between(0x400, far_end);
    put_text(data, at, text);
  } else if (kind < 48) {
    const std::uint8_t startup[] = {0x89, 0x16, 0x35, 0x02, 0xB4, 0x30,
                                    0xCD, 0x21, 0x8B, 0x2E, 0x02};
    put_bytes(data, header_size, startup, sizeof startup);
  }
}

// A COM image of `size` bytes: code that starts with a jump, and in some files a packer's marks.
void make_com(std::vector<std::uint8_t>& data, std::uint32_t size, random_source& random) {
  data.assign(size, 0);
  fill_random(data, random);
  data[0] = random.chance(50) ? 0xE9 : 0xEB;
  std::uint32_t kind = random.below(100);
  if (kind < 4) {
    put_text(data, 0x00, "MZ");
  } else if (kind < 9) {
    put_text(data, random.between(0x00, 0x40), random.chance(50) ? "PKLITE" : "PKlite");
    data[0x2D] = random.chance(25) ? 0x11 : 0x01;
  } else if (kind < 12) {
    const std::uint8_t diet[] = {0xAD, 0xAD, 0x8B, 0xE8, 0xB2, 0x10};
    put_bytes(data, 0x1A, diet, sizeof diet);
  } else if (kind < 15) {
    put_text(data, random.between(0x16, 0x4E), "Out of memory");
  } else if (kind < 17) {
    const std::uint8_t scrnch[] = {0xEB, 0x13, 0x73, 0x43, 0x65};
    put_bytes(data, 0x00, scrnch, sizeof scrnch);
  } else if (kind < 22) {
    const char* texts[] = {"LHARC", "LHarc", "LARC", "Overwrite", "OverWrite"};
    put_text(data, random.between(0x20, 0x200), texts[random.below(5)]);
  }
}

// Plain text: what a documentation or batch file next to the programs holds.
void make_other(std::vector<std::uint8_t>& data, std::uint32_t size, random_source& random) {
  data.assign(size, 0);
  for (auto& byte : data) {
    std::uint32_t r = random.below(32);
    byte = static_cast<std::uint8_t>(r == 0 ? '\n' : r < 6 ? ' ' : 'a' + random.below(26));
  }
}

// `text` with each letter in upper or lower case at random.
std::string mixed_case(std::string text, random_source& random) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z' && random.chance(40)) c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A DOS name, unique in the tree: three letters, the file's number in base 36, an extension.
std::string file_name(std::uint64_t number, const char* extension, random_source& random) {
  const char* DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name;
  for (int i = 0; i < 3; ++i) name += static_cast<char>('A' + random.below(26));
  char digits[5];
  for (int i = 4; i >= 0; --i) {
    digits[i] = DIGITS[number % 36];
    number /= 36;
  }
  name.append(digits, 5);
  // A few programs carry no dot: their names still end in EXE or COM.
  if (!random.chance(1)) name += '.';
  name += extension;
  return mixed_case(name, random);
}

// Path of directory `index`: chains of TREE_DEPTH nested directories below the root.
std::string directory_path(std::uint32_t index) {
  char path[64];
  std::uint32_t chain = index / TREE_DEPTH;
  std::uint32_t depth = index % TREE_DEPTH;
  int length = std::snprintf(path, sizeof path, "Dir%04u", chain);
  const char* LEVELS[] = {"", "/sub1", "/SUB2", "/Sub3"};
  for (std::uint32_t level = 1; level <= depth; ++level)
    length += std::snprintf(path + length, sizeof path - static_cast<std::size_t>(length), "%s",
                            LEVELS[level]);
  return path;
}

bool make_directory(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool write_whole_file(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return std::fclose(file) == 0 && ok;
}

bool parse_count(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t file_count = 0, directory_count = 0, seed = 0;
  if (argc != 5 || !parse_count(argv[2], file_count) || !parse_count(argv[3], directory_count) ||
      !parse_count(argv[4], seed) || directory_count > 0xFFFFFFF) {
    std::fprintf(stderr, "usage: make_tree OUTPUT_DIR FILES DIRECTORIES SEED\n");
    return 2;
  }
  std::string root = argv[1];
  if (!make_directory(root)) {
    std::fprintf(stderr, "make_tree: cannot create %s: %s\n", root.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<std::string> directories;
  directories.push_back(root);
  for (std::uint32_t d = 0; d < directory_count; ++d) {
    std::string path = root + "/" + directory_path(d);
    if (!make_directory(path)) {
      std::fprintf(stderr, "make_tree: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    directories.push_back(path);
  }

  random_source random{seed};
  tree_counts counts;
  std::vector<std::uint8_t> data;
  const char* EXE_EXTENSIONS[] = {"EXE", "exe", "Exe"};
  const char* COM_EXTENSIONS[] = {"COM", "com", "Com"};
  const char* OTHER_EXTENSIONS[] = {"TXT", "DOC", "BAT", "DAT", "ZIP"};
  for (std::uint64_t f = 0; f < file_count; ++f) {
    std::uint32_t size = random.between(TREE_MIN_FILE_SIZE, TREE_MAX_FILE_SIZE);
    std::uint32_t kind = random.below(100);
    std::string name;
    if (kind < 70) {
      make_exe(data, size, random);
      name = file_name(f, EXE_EXTENSIONS[random.below(3)], random);
      ++counts.exe;
    } else if (kind < 95) {
      make_com(data, size, random);
      name = file_name(f, COM_EXTENSIONS[random.below(3)], random);
      ++counts.com;
    } else {
      make_other(data, size, random);
      name = file_name(f, OTHER_EXTENSIONS[random.below(5)], random);
      ++counts.other;
    }
    const std::string& directory = directories[f % directories.size()];
    std::string path = directory + "/" + name;
    if (!write_whole_file(path, data)) {
      std::fprintf(stderr, "make_tree: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    counts.bytes += size;
  }
  std::printf(
      "files %llu exe %llu com %llu other %llu directories %llu bytes %llu\n",
      static_cast<unsigned long long>(file_count), static_cast<unsigned long long>(counts.exe),
      static_cast<unsigned long long>(counts.com), static_cast<unsigned long long>(counts.other),
      static_cast<unsigned long long>(directory_count),
      static_cast<unsigned long long>(counts.bytes));
  return 0;
}
