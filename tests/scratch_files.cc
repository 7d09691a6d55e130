// Scratch directories and test files. Test-only.
#include "scratch_files.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

int open_up(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) ::chmod(path, 0700);
  return 0;
}

int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;
}

std::vector<std::string>* snapshot_lines = nullptr;
std::size_t snapshot_root_length = 0;

int record_entry(const char* path, const struct stat* st, int type, struct FTW*) {
  std::ostringstream line;
  line << (path + snapshot_root_length) << ' ' << type << ' ' << st->st_mode << ' '
       << st->st_size << ' ' << st->st_mtim.tv_sec << '.' << st->st_mtim.tv_nsec;
  snapshot_lines->push_back(line.str());
  return 0;
}

}  // namespace

scratch_dir::scratch_dir() {
  std::string pattern = std::filesystem::temp_directory_path() / "exid-test-XXXXXX";
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path = pattern;
}

scratch_dir::~scratch_dir() {
  // Unreadable directories are made readable first, so that they can be emptied.
  ::nftw(path.c_str(), open_up, 64, FTW_PHYS);
  ::nftw(path.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS);
}

std::string scratch_dir::operator/(std::string_view relative) const {
  return path + "/" + std::string(relative);
}

working_directory::working_directory(const std::string& path) {
  saved = std::filesystem::current_path();
  std::filesystem::current_path(path);
}

working_directory::~working_directory() {
  std::error_code ignored;
  std::filesystem::current_path(saved, ignored);
}

void make_dirs(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
}

void write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  check(fd >= 0, "open " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0, "write " + path);
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void make_dir(const std::string& path) { check(::mkdir(path.c_str(), 0755) == 0, "mkdir " + path); }

void make_fifo(const std::string& path) {
  check(::mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path);
}

void make_socket(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  check(path.size() < sizeof address.sun_path, "socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0, "socket");
  check(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind " + path);
  ::close(fd);
}

void make_link(const std::string& target, const std::string& path) {
  check(::symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}

std::string snapshot_tree(const std::string& root) {
  std::vector<std::string> lines;
  snapshot_lines = &lines;
  snapshot_root_length = root.size();
  ::nftw(root.c_str(), record_entry, 64, FTW_PHYS);
  snapshot_lines = nullptr;
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}
