// The least any tool can do for this job: walk a tree, read the head of each EXE and COM file,
// print a line. With --jobs N, the same opens and reads in N threads, one directory per job,
// the lines printed in the walk's order.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef FLOOR_WITH_URING
#include <liburing.h>
#endif

namespace {

// Head sizes read per file, as the classifiers need them; the larger pair with -a.
constexpr std::size_t FLOOR_EXE_READ = 1000;
constexpr std::size_t FLOOR_COM_READ = 150;
constexpr std::size_t FLOOR_SFX_EXE_READ = 18000;
constexpr std::size_t FLOOR_SFX_COM_READ = 600;

// Each thread reads into its own head.
thread_local unsigned char head[FLOOR_SFX_EXE_READ];
char output_buffer[64 * 1024];
std::size_t exe_read = FLOOR_EXE_READ;
std::size_t com_read = FLOOR_COM_READ;
bool with_checks = false;
#ifndef FLOOR_WITH_URING
constexpr bool use_uring = false;
#endif

unsigned head_word(ssize_t got, std::size_t offset) {
  return static_cast<std::size_t>(got) >= offset + 2 ? head[offset] | head[offset + 1] << 8 : 0;
}

// The fstat of the open file, and a pread of 4 bytes at the new-header offset and of 2 at the
// entry point of an MZ head wherever they lie past the bytes read but inside the file; false
// for no regular file.
bool check_and_read_ahead(int fd, ssize_t got, char kind) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (kind != 'E' || got < 0x3E || head[0] != 'M' || head[1] != 'Z') return true;
  const struct {
    std::uint64_t offset;
    std::size_t size;
  } targets[] = {
      {head_word(got, 0x3C), 4},
      {16ULL * head_word(got, 0x08) + 16ULL * head_word(got, 0x16) + head_word(got, 0x14), 2}};
  for (const auto& target : targets) {
    unsigned char ahead[4];
    if (target.offset + target.size > static_cast<std::uint64_t>(got) &&
        target.offset < static_cast<std::uint64_t>(st.st_size))
      if (::pread(fd, ahead, target.size, static_cast<off_t>(target.offset)) < 0) return false;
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

void append_line(std::string& out, const std::string& prefix, const char* name, ssize_t got,
                 const unsigned char* bytes) {
  char line[32];
  std::snprintf(line, sizeof line, " %zd %02x\n", got, got > 0 ? bytes[0] : 0);
  out.append(prefix).append(name).append(line);
}

#ifdef FLOOR_WITH_URING
// With --uring: the files of a directory go through one ring per thread, in batches of linked
// openat, read and close on direct descriptors.
constexpr unsigned URING_BATCH = 32;
struct uring_batch {
  io_uring ring;
  int directory_fd = -1;
  const std::string* prefix = nullptr;
  unsigned count = 0;
  std::string names[URING_BATCH];
  char kinds[URING_BATCH];
  int results[URING_BATCH];
  unsigned char heads[URING_BATCH][FLOOR_SFX_EXE_READ];
};
bool use_uring = false;
thread_local uring_batch* batch = nullptr;

void flush_batch(std::string& out) {
  uring_batch& b = *batch;
  for (unsigned i = 0; i < b.count; ++i) {
    io_uring_sqe* sqe = io_uring_get_sqe(&b.ring);
    // A direct descriptor is never inherited: O_CLOEXEC is refused with it.
    io_uring_prep_openat_direct(sqe, b.directory_fd, b.names[i].c_str(),
                                O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, i);
    sqe->flags |= IOSQE_IO_LINK;
    sqe->user_data = 3 * i;
    sqe = io_uring_get_sqe(&b.ring);
    io_uring_prep_read(sqe, static_cast<int>(i), b.heads[i],
                       static_cast<unsigned>(b.kinds[i] == 'E' ? exe_read : com_read), 0);
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
    sqe->user_data = 3 * i + 1;
    sqe = io_uring_get_sqe(&b.ring);
    io_uring_prep_close_direct(sqe, i);
    sqe->user_data = 3 * i + 2;
  }
  io_uring_submit_and_wait(&b.ring, 3 * b.count);
  for (unsigned seen = 0; seen < 3 * b.count; ++seen) {
    io_uring_cqe* cqe;
    if (io_uring_wait_cqe(&b.ring, &cqe) != 0) break;
    if (cqe->user_data % 3 == 1) b.results[cqe->user_data / 3] = cqe->res;
    io_uring_cqe_seen(&b.ring, cqe);
  }
  for (unsigned i = 0; i < b.count; ++i) {
    if (b.results[i] >= 0) append_line(out, *b.prefix, b.names[i].c_str(), b.results[i], b.heads[i]);
  }
  b.count = 0;
}
#endif

// Opens, reads and closes one file relative to its directory, and appends its name and byte
// count to `out`.
void examine(int directory_fd, const std::string& prefix, const char* name, char kind,
             std::string& out) {
#ifdef FLOOR_WITH_URING
  if (batch != nullptr) {
    if (batch->count == URING_BATCH) flush_batch(out);
    batch->directory_fd = directory_fd;
    batch->prefix = &prefix;
    batch->names[batch->count] = name;
    batch->kinds[batch->count++] = kind;
    return;
  }
#endif
  int fd = ::openat(directory_fd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t got = ::read(fd, head, kind == 'E' ? exe_read : com_read);
  bool keep = got >= 0 && (!with_checks || check_and_read_ahead(fd, got, kind));
  ::close(fd);
  if (!keep) return;
  append_line(out, prefix, name, got, head);
}

// Reads the directory open as `directory_fd` (taken over; closed by closedir on the result):
// the lines of its files into `out`, the names of its subdirectories into `subdirectories`.
DIR* scan(int directory_fd, const std::string& prefix, std::string& out,
          std::vector<std::string>& subdirectories) {
  DIR* directory = ::fdopendir(directory_fd);
  if (directory == nullptr) {
    ::close(directory_fd);
    return nullptr;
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
      subdirectories.push_back(name);
    } else if (type == DT_REG) {
      if (char kind = program_kind(name)) examine(directory_fd, prefix, name, kind, out);
    }
  }
  return directory;
}

// Scans the directory open as `directory_fd` (taken over and closed), then its subdirectories.
void walk(int directory_fd, const std::string& prefix) {
  std::string out;
  std::vector<std::string> subdirectories;
  DIR* directory = scan(directory_fd, prefix, out, subdirectories);
  if (directory == nullptr) return;
  std::fwrite(out.data(), 1, out.size(), stdout);
  for (const std::string& name : subdirectories) {
    int sub_fd = ::openat(directory_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub_fd >= 0) walk(sub_fd, prefix + name + "/");
  }
  ::closedir(directory);
}

// One directory of the parallel walk: scanned by a worker, printed by the main thread in
// the walk's order once it is done.
struct job {
  std::string prefix;  // from the root, ending in "/" (empty for the root)
  std::string out;
  std::vector<std::unique_ptr<job>> children;
  bool done = false;
};

struct parallel_walk {
  std::string root;
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable finished;
  std::deque<job*> waiting;
  unsigned busy = 0;
};

void worker(parallel_walk& walk_state) {
  // A descriptor table of its own: the threads' opens and closes do not contend for one.
  ::unshare(CLONE_FILES);
#ifdef FLOOR_WITH_URING
  std::unique_ptr<uring_batch> ring;
  if (use_uring) {
    ring = std::make_unique<uring_batch>();
    if (io_uring_queue_init(4 * URING_BATCH, &ring->ring, 0) != 0 ||
        io_uring_register_files_sparse(&ring->ring, URING_BATCH) != 0) {
      std::fprintf(stderr, "floor: io_uring refused\n");
      std::exit(1);
    }
    batch = ring.get();
  }
#endif
  std::unique_lock<std::mutex> hold(walk_state.lock);
  for (;;) {
    walk_state.work.wait(hold, [&] { return !walk_state.waiting.empty(); });
    job* j = walk_state.waiting.front();
    walk_state.waiting.pop_front();
    if (j == nullptr) return;
    hold.unlock();
    std::vector<std::string> subdirectories;
    int fd = ::open((walk_state.root + "/" + j->prefix).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* directory = fd >= 0 ? scan(fd, j->prefix, j->out, subdirectories) : nullptr) {
#ifdef FLOOR_WITH_URING
      if (batch != nullptr) flush_batch(j->out);
#endif
      ::closedir(directory);
    }
    for (const std::string& name : subdirectories) {
      j->children.push_back(std::make_unique<job>());
      j->children.back()->prefix = j->prefix + name + "/";
    }
    hold.lock();
    for (auto& child : j->children) walk_state.waiting.push_back(child.get());
    j->done = true;
    walk_state.work.notify_all();
    walk_state.finished.notify_all();
  }
}

// Prints `j` and its subdirectories in the walk's order, each once its worker is done.
void print_in_order(parallel_walk& walk_state, job& j) {
  {
    std::unique_lock<std::mutex> hold(walk_state.lock);
    walk_state.finished.wait(hold, [&] { return j.done; });
  }
  std::fwrite(j.out.data(), 1, j.out.size(), stdout);
  std::string().swap(j.out);
  for (auto& child : j.children) print_in_order(walk_state, *child);
  j.children.clear();
}

void walk_in_parallel(const char* root, unsigned jobs) {
  parallel_walk walk_state;
  walk_state.root = root;
  job top;
  walk_state.waiting.push_back(&top);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i) workers.emplace_back(worker, std::ref(walk_state));
  print_in_order(walk_state, top);
  {
    std::lock_guard<std::mutex> hold(walk_state.lock);
    for (unsigned i = 0; i < jobs; ++i) walk_state.waiting.push_back(nullptr);
    walk_state.work.notify_all();
  }
  for (std::thread& t : workers) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  unsigned jobs = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-a") == 0) {
      exe_read = FLOOR_SFX_EXE_READ;
      com_read = FLOOR_SFX_COM_READ;
    } else if (std::strcmp(argv[first], "-c") == 0) {
      with_checks = true;
    } else if (std::strcmp(argv[first], "--jobs") == 0 && first + 1 < argc) {
      jobs = static_cast<unsigned>(std::strtoul(argv[++first], nullptr, 10));
#ifdef FLOOR_WITH_URING
    } else if (std::strcmp(argv[first], "--uring") == 0 && first + 1 < argc && !with_checks) {
      jobs = static_cast<unsigned>(std::strtoul(argv[++first], nullptr, 10));
      use_uring = true;
#endif
    } else {
      break;
    }
  }
  if (argc - first > 1 || (first < argc && argv[first][0] == '-')) {
    std::fprintf(stderr, "usage: floor [-a] [-c] [--jobs N] [DIRECTORY]\n");
    return 2;
  }
  const char* root = argc > first ? argv[first] : ".";
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  int root_fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    std::perror(root);
    return 1;
  }
  if (jobs > 1 || use_uring) {
    ::close(root_fd);
    walk_in_parallel(root, jobs);
  } else {
    walk(root_fd, "");
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
