// The least a tool can do to look into archives: walk the tree, open every archive with
// libarchive, read the head of each EXE and COM member (1000 or 150 bytes), print a line.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

unsigned char head[1000];
char output_buffer[64 * 1024];

bool ends_with(const char* name, const char* ending) {
  std::size_t length = std::strlen(name), ending_length = std::strlen(ending);
  return length >= ending_length && strcasecmp(name + length - ending_length, ending) == 0;
}

void examine_archive(const std::string& path) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_7zip(a);
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) == ARCHIVE_OK) {
    archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
      std::size_t size = ends_with(name, "EXE") ? 1000 : ends_with(name, "COM") ? 150 : 0;
      if (size == 0) continue;
      la_ssize_t got = archive_read_data(a, head, size);
      std::printf("%s/%s %zd %02x\n", path.c_str(), name, got, got > 0 ? head[0] : 0);
    }
  }
  archive_read_free(a);
}

void walk(const std::string& directory_path) {
  DIR* directory = ::opendir(directory_path.c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = directory_path + "/" + entry->d_name;
    if (entry->d_type == DT_DIR) {
      walk(path);
    } else if (entry->d_type == DT_REG &&
               (ends_with(entry->d_name, ".ZIP") || ends_with(entry->d_name, ".LZH") ||
                ends_with(entry->d_name, ".7Z"))) {
      examine_archive(path);
    }
  }
  ::closedir(directory);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  walk(argc > 1 ? argv[1] : ".");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
