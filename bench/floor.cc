// The least any tool can do for this job: walk a tree, read the head of each EXE and COM file,
// print a line.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Head sizes read per file, as the classifiers need them; the larger pair with -a.
constexpr std::size_t FLOOR_EXE_READ = 1000;
constexpr std::size_t FLOOR_COM_READ = 150;
constexpr std::size_t FLOOR_SFX_EXE_READ = 18000;
constexpr std::size_t FLOOR_SFX_COM_READ = 600;

unsigned char head[FLOOR_SFX_EXE_READ];
char output_buffer[64 * 1024];
std::size_t exe_read = FLOOR_EXE_READ;
std::size_t com_read = FLOOR_COM_READ;
bool with_checks = false;

unsigned head_word(ssize_t got, std::size_t offset) {
  return static_cast<std::size_t>(got) >= offset + 2 ? head[offset] | head[offset + 1] << 8 : 0;
}

// The fstat of the open file, and a 2-byte pread wherever the new-header offset or the entry
// point of an MZ head lies past the bytes read but inside the file; false for no regular file.
bool check_and_read_ahead(int fd, ssize_t got, char kind) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (kind != 'E' || got < 0x3E || head[0] != 'M' || head[1] != 'Z') return true;
  const std::uint64_t targets[] = {
      head_word(got, 0x3C),
      16ULL * head_word(got, 0x08) + 16ULL * head_word(got, 0x16) + head_word(got, 0x14)};
  for (std::uint64_t target : targets) {
    unsigned char ahead[2];
    if (target + 2 > static_cast<std::uint64_t>(got) &&
        target < static_cast<std::uint64_t>(st.st_size))
      if (::pread(fd, ahead, 2, static_cast<off_t>(target)) < 0) return false;
  }
  return true;
}

// 'E' or 'C' when the name's last three characters are EXE or COM in any letter case, else 0.
char program_kind(const char* name) {
  std::size_t length = std::strlen(name);
  if (length < 3) return 0;
  const char* tail = name + length - 3;
  if (strcasecmp(tail, "exe") == 0) return 'E';
  if (strcasecmp(tail, "com") == 0) return 'C';
  return 0;
}

// Opens, reads and closes one file relative to its directory, and prints its name and byte count.
void examine(int directory_fd, const std::string& prefix, const char* name, char kind) {
  int fd = ::openat(directory_fd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t got = ::read(fd, head, kind == 'E' ? exe_read : com_read);
  bool keep = got >= 0 && (!with_checks || check_and_read_ahead(fd, got, kind));
  ::close(fd);
  if (!keep) return;
  std::printf("%s%s %zd %02x\n", prefix.c_str(), name, got, got > 0 ? head[0] : 0);
}

// Scans the directory open as `directory_fd` (taken over and closed), then its subdirectories.
void walk(int directory_fd, const std::string& prefix) {
  DIR* directory = ::fdopendir(directory_fd);
  if (directory == nullptr) {
    ::close(directory_fd);
    return;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const char* name = entry->d_name;
    if (name[0] == '.') continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat st;
      if (::fstatat(directory_fd, name, &st, type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      type = S_ISREG(st.st_mode)                     ? DT_REG
             : S_ISDIR(st.st_mode) && type != DT_LNK ? DT_DIR
                                                     : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      int sub_fd = ::openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub_fd >= 0) walk(sub_fd, prefix + name + "/");
    } else if (type == DT_REG) {
      if (char kind = program_kind(name)) examine(directory_fd, prefix, name, kind);
    }
  }
  ::closedir(directory);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-a") == 0) {
      exe_read = FLOOR_SFX_EXE_READ;
      com_read = FLOOR_SFX_COM_READ;
    } else if (std::strcmp(argv[first], "-c") == 0) {
      with_checks = true;
    } else {
      break;
    }
  }
  if (argc - first > 1 || (first < argc && argv[first][0] == '-')) {
    std::fprintf(stderr, "usage: floor [-a] [-c] [DIRECTORY]\n");
    return 2;
  }
  const char* root = argc > first ? argv[first] : ".";
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  int root_fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    std::perror(root);
    return 1;
  }
  walk(root_fd, "");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
