// Reading ahead of the scan: helper threads list the directories of the walk in its order and
// open and read the heads of the files it will examine, within a bounded window; the scan's
// directory and file calls are then served from what they read. POSIX only.
//
// The scan stays on the main thread and makes the same calls in the same order; each call
// either takes what a reader prepared for exactly that directory or file, or does what it did
// without readers. Each reader has a descriptor table of its own, so that its opens and closes
// never wait for another thread's: it opens the directories it works in itself, by their path
// below the target's directory without following any link, and checks that each is the
// directory its lister listed; it opens each file relative to its directory, as the directory
// chain does, reads the head and the reads past it the scan will make, and closes it. The scan
// is handed the file as read; only a call the readers did not foresee opens it again, in the
// scan. The chain opens its directories itself, and a listing read ahead is served to it only
// when its descriptor is of the directory listed. Files are numbered in the walk's order; a
// reader may work on file n only once the scan has let go of file n - window, so buffers stay
// bounded, and the readers stop at the end of the window while the scan waits (at a pause, for
// example). Many targets that name files of one directory (a shell's expansion of *.EXE) are
// read ahead as one plan, their files in the order of the names. The readers are started once
// per run and take each plan in turn; the scan reads a chunk of files no reader has taken yet
// rather than wait for one. A reader that cannot get memory gives its plan up, and the scan
// ends the run.
#include "platform/read_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "dos/dos_text.h"
#include "platform/directory_posix.h"
#include "platform/dos_wildcard.h"
#include "platform/entry_kind_posix.h"
#include "platform/read_ahead_posix.h"

namespace {

// The most files read ahead of the scan, and the most buffer memory they may take.
constexpr std::size_t WINDOW_FILES_MAX = 512;
constexpr std::size_t WINDOW_BUFFER_BYTES = 2u << 20;
// The most directories listed ahead of the scan, and the most known to the walk at a time;
// past that many, the rest of the walk is the scan's alone.
constexpr std::size_t DIRECTORIES_AHEAD_MAX = 64;
constexpr std::size_t DIRECTORIES_KNOWN_MAX = 2048;
// The most files one reader takes at a time.
constexpr std::size_t CHUNK_FILES_MAX = 16;
// The directories a reader keeps open for the files it reads.
constexpr std::size_t CACHED_DIRECTORIES = 4;
// Descriptors a reader needs besides its chunk's files: its directories, one it lists, one spare.
constexpr long READER_DESCRIPTORS = CACHED_DIRECTORIES + 2;
// Descriptors left for the scan when the readers share its table: the directory chain's (its
// deepest 16 levels and one it opens again), its file, an archive and an archiver's pipes.
constexpr long SCAN_DESCRIPTORS = 32;
// The handle of a file served from what was read ahead: it has no descriptor of its own; and
// of one the scan could not open again for a call the readers did not make.
constexpr int SERVED_HANDLE = -2;
constexpr int REOPEN_FAILED_HANDLE = -3;
constexpr int FILE_FLAGS = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr std::size_t READER_STACK_BYTES = 256 * 1024;
// A file whose head was not in the page cache has its head asked for ahead, to the end of this
// unit: more would make the disk read what the scan never reads (the reads past the head are
// the readers' own), and on a cold disk cost a third more time.
constexpr std::uint64_t PREFETCH_UNIT = 4096;
// How long the scan polls for a reader's result before it sleeps.
constexpr int POLLS_BEFORE_SLEEP = 256;
// A target without /D whose files are fewer than this is read by the scan alone: waking a
// reader and handing it the files costs more than reading them.
constexpr std::size_t FILES_WORTH_READERS = 8;

enum node_state : std::uint32_t { NODE_WAITING, NODE_LISTING, NODE_LISTED, NODE_FAILED };

// A file of a directory that the scan will open.
struct planned_file {
  std::uint32_t entry = 0;  // into the listing's entries
  std::uint32_t head = 0;   // bytes the scan reads first
  bool exe = false;         // its reads past the head are foreseen from the head
  std::uint32_t name = 0;   // of a plan of names: the one it was found by
};

// A read past the head made ahead: what read_fully gave for `size` bytes at `offset`.
struct range_read {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  long got = -1;
  std::uint8_t bytes[FILE_RANGE_BYTES_MAX];
};

// A directory of the walk, in the walk's order.
struct node {
  listed_directory listing;  // no descriptor: each thread opens its own
  std::string name;          // the host name in its parent; empty for the target's directory
  std::string path;          // below the target's directory; "." for that one
  std::uint64_t parent_serial = 0;
  // What fstat said of the directory listed: every later open of it must say the same.
  dev_t device = 0;
  ino_t inode = 0;
  int chain_fd = -1;  // the scan's: the chain's descriptor of it, while served
  bool awaiting_chain = false;  // the scan's: entered, the chain's descriptor not yet checked
  std::uint64_t serial = 0;  // tells it from every other directory of the run; 0 for the target's
  std::vector<planned_file> files;
  std::uint64_t first_file = 0;  // the number of its first planned file
  std::atomic<std::uint32_t> state{NODE_WAITING};
  // Set once its files have their numbers, which needs every directory before it listed.
  std::atomic<std::uint32_t> numbered{0};
  node* next = nullptr;
};

// One place of the window: the result of reading one file.
struct slot {
  std::atomic<std::uint32_t> done{0};  // the file's number + 1 once the result is in
  int fd = -1;  // the reader's, while it reads the file
  bool foresee_ranges = false;  // an EXE file: its reads past the head are made ahead
  dev_t device = 0;  // what fstat said of the file opened
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::uint32_t head = 0;
  long got = 0;
  std::uint8_t* buffer = nullptr;
  std::uint32_t range_count = 0;
  range_read ranges[FILE_RANGES_MAX];
};

// Consecutive planned files of one directory, taken by one reader.
struct chunk {
  node* owner = nullptr;
  std::uint32_t first = 0;  // into owner->files
  std::uint32_t count = 0;
  std::uint64_t first_file = 0;
};

// The file the scan has open from the window.
struct served_file {
  bool open = false;
  std::uint64_t number = 0;
  const char* name = nullptr;  // in the current directory's listing
  std::uint64_t position = 0;
  // Opened again by the scan (-1 until then): its calls go to `fd`; the slot stays the scan's
  // until the close, as the head it classifies lies in it.
  int fd = -1;
};

// A thread's own descriptors of directories of the walk, by serial, and of the target's.
struct directory_cache {
  int root_fd = -1;
  std::uint64_t serials[CACHED_DIRECTORIES] = {};
  int fds[CACHED_DIRECTORIES] = {-1, -1, -1, -1};
  std::size_t next = 0;
};

struct engine {
  // Fixed before the readers start.
  read_ahead_plan plan;
  // A plan of names: the literal names of the targets read ahead as one, the first target's
  // first; empty for a plan of one target.
  std::vector<std::string> names;
  std::size_t window = 0;
  std::size_t chunk_files = 1;
  std::size_t refill = 1;  // the readers wait for the window until this many slots are free
  int root_fd = -1;  // the target's directory, in the scan's table
  dev_t root_device = 0;
  ino_t root_inode = 0;
  std::unique_ptr<slot[]> slots;
  std::unique_ptr<std::uint8_t[]> buffers;

  // Shared, under `lock`.
  std::mutex lock;
  bool stopping = false;
  node* plan_from = nullptr;   // the first directory whose files have no numbers yet
  std::uint64_t planned = 0;   // files numbered so far
  std::deque<chunk> chunks;    // numbered files no reader has taken, in order

  // Shared without the lock.
  std::atomic<std::size_t> nodes_known{1};
  std::atomic<std::uint64_t> serials{0};
  // Directories listed or being listed that the scan holds or will; a reader or the scan
  // takes a waiting one by moving its state to NODE_LISTING.
  std::atomic<std::size_t> nodes_ahead{0};
  std::atomic<unsigned> idle_readers{0};
  // The scan let go of every file below this; on a line of its own, as the scan writes it for
  // every file and the readers read it.
  alignas(64) std::atomic<std::uint64_t> released{0};
  alignas(64) std::atomic<std::uint64_t> wake_readers_at{0};  // when `released` reaches it; 0 for never
  std::atomic<bool> scan_sleeps{false};
  // Idle readers sleep until it changes, so that a wake between their last look at the work
  // and their sleep is not lost, and the scan can wake one without taking the lock.
  std::atomic<std::uint32_t> wake_count{0};
  std::atomic<std::uint64_t> files_read{0};
  // The scan sleeps until it changes; a reader that hands it something while it sleeps, or
  // that ran out of memory, changes it.
  std::atomic<std::uint32_t> scan_wakes{0};
  // A reader could not get memory: the scan ends the run, as its own failed allocation does.
  std::atomic<bool> reader_out_of_memory{false};

  // The scan's own.
  node* current = nullptr;  // the directory the scan entered last
  // The directories the chain holds, from the target's down, by serial.
  std::vector<std::uint64_t> entered;
  int top_id = 0;  // the chain's place of the target's directory
  std::uint32_t cursor = 0; // its next planned file the scan has not reached
  std::size_t name_at = 0;  // of a plan of names: the target the scan is at
  served_file served;
};

engine* running = nullptr;  // never freed while readers may run

// The reader threads of the run: started for the first plan that needs them, each plan then
// handed to as many of them as it takes. Made once, freed when the run ends.
struct crew {
  std::mutex lock;
  std::condition_variable handed_out;  // a plan has seats, or the run ends: for the readers
  std::condition_variable emptied;     // the last reader left the plan: for the scan
  std::vector<pthread_t> threads;
  // Under `lock`.
  engine* plan = nullptr;       // the plan being read ahead, or none
  std::uint64_t handed = 0;     // plans handed out so far
  unsigned seats = 0;           // readers the plan still takes
  unsigned inside = 0;          // readers working on `plan`
  bool ending = false;
};

crew* readers = nullptr;

void wake_scan(engine& e) {
  e.scan_wakes.fetch_add(1);
  e.scan_wakes.notify_all();
}

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Fills `listing`'s names and entries, sorted by name, from the directory open as `fd`, which
// stays open; false when it cannot be read.
bool list_open_directory(int fd, listed_directory& listing) {
  // Read straight into a buffer on the stack: no directory stream to allocate and no second
  // descriptor, and `fd` stays open for what follows.
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && listing.entries.empty()) return false;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      listing.add(entry->d_name, entry->d_type);
    }
  }
  listing.sort_by_name();
  return true;
}

// True when the scan examines the file `name` as an EXE file, once it opens it.
bool planned_as_exe(const read_ahead_plan& plan, std::string_view name) {
  if (ends_with_ignoring_case(name, "EXE")) return true;
  return plan.all_names && !ends_with_ignoring_case(name, "COM");
}

// The head the scan reads first of the file `name`; 0 when it does not open it.
std::size_t planned_head(const read_ahead_plan& plan, std::string_view name) {
  if (planned_as_exe(plan, name)) return plan.exe_head;
  return ends_with_ignoring_case(name, "COM") ? plan.com_head : 0;
}

// The files of the target's directory `n` that the scans of a plan of names will open, in
// the order of the names. A literal name finds every entry of that name in any letter case,
// in the listing's order, that is a file.
void plan_names(engine& e, node& n, int fd) {
  for (std::uint32_t k = 0; k < e.names.size(); ++k) {
    for (std::uint32_t i : n.listing.named_any_case(e.names[k])) {
      const listed_directory::entry& entry = n.listing.entries[i];
      const std::string_view name = n.listing.name(entry);
      const std::size_t head = planned_head(e.plan, name);
      if (head == 0 || kind_of(fd, n.listing.c_name(entry), entry.type) != KIND_FILE) continue;
      n.files.push_back({i, static_cast<std::uint32_t>(head), planned_as_exe(e.plan, name), k});
    }
  }
}

// The files of `n` the scan will open, and with /D its subdirectories, linked after it in the
// walk's order; from its listing. The scan's file search matches every entry of the pattern
// that is a file (hidden ones too), its walk every directory but hidden ones and links.
void plan_node(engine& e, node& n, int fd, std::vector<node*>& children) {
  const read_ahead_plan& plan = e.plan;
  if (!e.names.empty()) {
    plan_names(e, n, fd);
    return;
  }
  bool walk_foreseen = plan.recurse;
  const listed_directory& listing = n.listing;
  for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
    const listed_directory::entry& entry = listing.entries[i];
    std::string_view name = listing.name(entry);
    const bool exe = planned_as_exe(plan, name);
    const std::size_t head = planned_head(plan, name);
    bool may_be_file = head != 0 && dos_name_matches(plan.pattern, name);
    bool may_be_walked = walk_foreseen && name != "." && name != ".." && !is_dot_name(name) &&
                         dos_name_matches("*.*", name);
    if (!may_be_file && !may_be_walked) continue;
    entry_kind kind = kind_of(fd, listing.c_name(entry), entry.type);
    if (may_be_file && kind == KIND_FILE) {
      n.files.push_back({i, static_cast<std::uint32_t>(head), exe});
    }
    if (!may_be_walked || kind != KIND_DIRECTORY) continue;
    // Beyond this, the walk the scan makes is not foreseen: the reading ahead ends there.
    if (e.nodes_known.fetch_add(1) >= DIRECTORIES_KNOWN_MAX) {
      e.nodes_known.fetch_sub(1);
      walk_foreseen = false;
      continue;
    }
    node* child = new node;
    child->name.assign(name);
    child->path = n.serial == 0 ? child->name : n.path + '/' + child->name;
    child->parent_serial = n.serial;
    child->serial = e.serials.fetch_add(1);
    children.push_back(child);
  }
}

// Numbers the files of every listed directory from `plan` on; under the lock.
void number_files(engine& e) {
  while (e.plan_from != nullptr) {
    std::uint32_t state = e.plan_from->state.load(std::memory_order_acquire);
    if (state != NODE_LISTED && state != NODE_FAILED) break;
    node& n = *e.plan_from;
    n.first_file = e.planned;
    for (std::size_t first = 0; first < n.files.size(); first += e.chunk_files) {
      std::uint32_t count = static_cast<std::uint32_t>(std::min(e.chunk_files, n.files.size() - first));
      e.chunks.push_back({&n, static_cast<std::uint32_t>(first), count, e.planned + first});
    }
    e.planned += n.files.size();
    e.plan_from = n.next;
    n.numbered.store(1);
    if (e.scan_sleeps.load()) wake_scan(e);
  }
}

node* listing_job(engine& e);
void wake_another(engine& e);

// Publishes the listing of `n` and its subdirectories; under the lock.
void finish_listing(engine& e, node& n, bool listed, std::vector<node*>& children) {
  node* after = n.next;
  node* last = &n;
  for (node* child : children) {
    last->next = child;
    last = child;
  }
  last->next = after;
  n.state.store(listed ? NODE_LISTED : NODE_FAILED, std::memory_order_release);
  number_files(e);
}

// Opens the directory `n` by its path below the target's directory, through no link and not
// out of it (a path with a link in it fails, as the chain, which opens each step with
// O_NOFOLLOW, would not take it); -1 on failure. A path too long fails too: the scan then
// goes on without readers.
int open_by_path(int root_fd, const node& n) {
  // Kernels before 5.6, and some sandboxes, have no openat2: then one step at a time.
  static std::atomic<bool> without_openat2{false};
  if (!without_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = DIRECTORY_FLAGS;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, root_fd, n.path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    without_openat2.store(true, std::memory_order_relaxed);
  }
  int fd = root_fd;
  for (std::size_t from = 0; from < n.path.size();) {
    std::size_t end = std::min(n.path.find('/', from), n.path.size());
    const std::string step = n.path.substr(from, end - from);
    int next;
    do {
      next = ::openat(fd, step.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
    } while (next < 0 && errno == EINTR);
    if (fd != root_fd) ::close(fd);
    if (next < 0) return -1;
    fd = next;
    from = end + 1;
  }
  return fd == root_fd ? -1 : fd;
}

bool is_directory_of(int fd, const node& n) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && status.st_dev == n.device && status.st_ino == n.inode;
}

// Keeps `fd`, this thread's descriptor of `n`, in `cache`, closing the oldest one kept.
void keep_directory(directory_cache& cache, const node& n, int fd) {
  const std::size_t place = cache.next++ % CACHED_DIRECTORIES;
  if (cache.fds[place] >= 0) ::close(cache.fds[place]);
  cache.fds[place] = fd;
  cache.serials[place] = n.serial;
}

void forget_directories(directory_cache& cache) {
  for (int& fd : cache.fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// This thread's descriptor of the listed directory `n`, checked to be the one listed; -1 when
// it cannot be opened or is another one now.
int directory_fd(directory_cache& cache, const node& n) {
  if (n.serial == 0) return cache.root_fd;
  for (std::size_t i = 0; i < CACHED_DIRECTORIES; ++i) {
    if (cache.fds[i] >= 0 && cache.serials[i] == n.serial) return cache.fds[i];
  }
  const int fd = open_by_path(cache.root_fd, n);
  if (fd < 0) return -1;
  if (!is_directory_of(fd, n)) {
    ::close(fd);
    return -1;
  }
  keep_directory(cache, n, fd);
  return fd;
}

// Opens `n` and lists it; in a reader, which keeps the descriptor in `cache`, or in the scan
// when no reader took it (no cache: it is closed).
void list_node(engine& e, node& n, directory_cache* cache) {
  std::vector<node*> children;
  const int fd = open_by_path(cache != nullptr ? cache->root_fd : e.root_fd, n);
  struct stat status;
  bool listed = fd >= 0 && ::fstat(fd, &status) == 0 && list_open_directory(fd, n.listing);
  if (listed) {
    n.device = status.st_dev;
    n.inode = status.st_ino;
    plan_node(e, n, fd, children);
  }
  if (fd >= 0 && listed && cache != nullptr) {
    keep_directory(*cache, n, fd);
  } else if (fd >= 0) {
    ::close(fd);
  }
  std::lock_guard<std::mutex> hold(e.lock);
  finish_listing(e, n, listed, children);
  wake_another(e);
}

// Opens and checks planned file `number` into its slot and takes what of its head is in the
// page cache. When that is not all of it, the head is asked for from the disk at once, so that
// the reads of a chunk wait for the disk together. In a reader.
void open_file_ahead(engine& e, directory_cache& cache, const node& owner,
                     const planned_file& file, std::uint64_t number) {
  slot& s = e.slots[number % e.window];
  const listed_directory& listing = owner.listing;
  const char* name = listing.c_name(listing.entries[file.entry]);
  const int directory = directory_fd(cache, owner);
  int fd = -1;
  while (directory >= 0 && (fd = ::openat(directory, name, FILE_FLAGS)) < 0 && errno == EINTR) {
  }
  struct stat status;
  // The entry may have been replaced since the directory was read: regular files only.
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)) {
    ::close(fd);
    fd = -1;
  }
  s.fd = fd;
  s.device = fd >= 0 ? status.st_dev : 0;
  s.inode = fd >= 0 ? status.st_ino : 0;
  s.head = file.head;
  s.size = fd >= 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  s.got = 0;
  s.range_count = 0;
  s.foresee_ranges = file.exe;
  if (fd < 0) return;
  iovec part{s.buffer, file.head};
  ssize_t cached = ::preadv2(fd, &part, 1, -1, RWF_NOWAIT);
  s.got = cached > 0 ? cached : 0;
  if (static_cast<std::size_t>(s.got) < file.head && static_cast<std::uint64_t>(s.got) < s.size) {
    const std::uint64_t wanted = (file.head + PREFETCH_UNIT - 1) / PREFETCH_UNIT * PREFETCH_UNIT;
    ::posix_fadvise(fd, 0, static_cast<off_t>(std::min(s.size, wanted)), POSIX_FADV_WILLNEED);
  }
}

// Makes the reads past the head that the scan will make of the file in `s`, whose head is in.
void read_ranges_ahead(const engine& e, slot& s) {
  file_range wanted[FILE_RANGES_MAX];
  const std::size_t count = std::min(
      e.plan.exe_ranges(s.buffer, static_cast<std::size_t>(s.got), wanted), FILE_RANGES_MAX);
  for (std::size_t i = 0; i < count; ++i) {
    const file_range& range = wanted[i];
    // Nothing is read at or past the end: read_file_at answers that without a call.
    if (range.size > FILE_RANGE_BYTES_MAX || range.offset >= s.size) continue;
    range_read& read = s.ranges[s.range_count++];
    read.offset = range.offset;
    read.size = static_cast<std::uint32_t>(range.size);
    read.got = read_fully(s.fd, &read.offset, read.bytes, range.size);
  }
}

// Reads what open_file_ahead left of the head of file `number` and hands the slot to the scan.
void finish_file_ahead(engine& e, std::uint64_t number) {
  slot& s = e.slots[number % e.window];
  if (s.fd < 0) {
    s.got = -1;
  } else if (static_cast<std::size_t>(s.got) < s.head && static_cast<std::uint64_t>(s.got) < s.size) {
    // As read_fully would have read it: on from where the cached part ended.
    std::size_t cached = static_cast<std::size_t>(s.got);
    long rest = read_fully(s.fd, nullptr, s.buffer + cached, s.head - cached);
    s.got = rest >= 0 ? static_cast<long>(cached) + rest : cached > 0 ? static_cast<long>(cached) : -1;
  }
  if (s.got >= 0 && s.foresee_ranges && e.plan.exe_ranges != nullptr) read_ranges_ahead(e, s);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  e.files_read.fetch_add(1, std::memory_order_relaxed);
  s.done.store(static_cast<std::uint32_t>(number + 1));
  if (e.scan_sleeps.load()) wake_scan(e);
}

// The next directory a reader may list: the first one waiting in the walk's order, while
// the directories ahead leave room, and only among the first directories the numbering has
// still to reach: a subdirectory, linked in right after its parent once that is listed, goes
// before directories further on, so that a chain of nested directories is listed step by
// step while others are listed beside it. Under the lock.
node* listing_job(engine& e) {
  if (e.nodes_ahead.load() >= DIRECTORIES_AHEAD_MAX) return nullptr;
  std::size_t looked = 0;
  for (node* n = e.plan_from; n != nullptr && looked < DIRECTORIES_AHEAD_MAX; n = n->next, ++looked) {
    if (n->state.load(std::memory_order_relaxed) == NODE_WAITING) return n;
  }
  return nullptr;
}

void wake_one(engine& e) {
  e.wake_count.fetch_add(1);
  e.wake_count.notify_one();
}

// True when the first chunk no reader has taken lies inside the window; under the lock.
bool chunk_fits(const engine& e) {
  return !e.chunks.empty() &&
         e.chunks.front().first_file + e.chunks.front().count <= e.released.load() + e.window;
}

// Wakes one idle reader when there is work for it; each reader that takes work passes the
// wake on, so that the scan never wakes more than one. Under the lock.
void wake_another(engine& e) {
  if (e.idle_readers > 0 && (chunk_fits(e) || listing_job(e) != nullptr)) wake_one(e);
}

// Takes the waiting directory `n` for listing; false when another thread took it first.
bool take_listing(engine& e, node& n) {
  std::uint32_t waiting = NODE_WAITING;
  if (!n.state.compare_exchange_strong(waiting, NODE_LISTING)) return false;
  e.nodes_ahead.fetch_add(1);
  return true;
}

// Reads the files of `job` into their slots: all opened first, so that their reads from the
// disk wait together.
void read_chunk(engine& e, directory_cache& cache, const chunk& job) {
  for (std::uint32_t i = 0; i < job.count; ++i) {
    open_file_ahead(e, cache, *job.owner, job.owner->files[job.first + i], job.first_file + i);
  }
  for (std::uint32_t i = 0; i < job.count; ++i) finish_file_ahead(e, job.first_file + i);
}

// True when a thread may take a descriptor table of its own; found out once, in the main
// thread, whose table is then a copy of itself: nothing changes for it. A reader then opens the
// target's directory of each plan again through the scan's entry for it in /proc, which must
// be there. ThreadSanitizer takes a descriptor number for one object in every thread, which
// tables of their own break: under it the readers share the table, as they do where unshare is
// refused.
bool threads_get_own_tables() {
#if defined(__SANITIZE_THREAD__)
  return false;
#else
  static const bool allowed = ::unshare(CLONE_FILES) == 0 && ::access("/proc/self/fd", X_OK) == 0;
  return allowed;
#endif
}

// Gives the calling reader a descriptor table of its own, holding only the standard streams
// (a sanitizer reports on them). When that is refused, the reader works in the shared table:
// slower, the same results.
bool take_own_descriptors() {
  if (!threads_get_own_tables() || ::unshare(CLONE_FILES) != 0) return false;
  ::close_range(3, ~0u, 0);
  return true;
}

// This reader's descriptor of the target's directory of `e`: the scan's own in a shared
// table, else opened again through the scan's entry for it and checked to be that directory;
// -1 when it cannot be, and every file is then the scan's to open.
int open_root(const engine& e, bool own_table) {
  if (!own_table) return e.root_fd;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", e.root_fd);
  int fd;
  do {
    fd = ::open(path, DIRECTORY_FLAGS);
  } while (fd < 0 && errno == EINTR);
  struct stat status;
  if (fd >= 0 && (::fstat(fd, &status) != 0 || status.st_dev != e.root_device ||
                  status.st_ino != e.root_inode)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// A reader's work on the plan `e` until it stops. A failed allocation gives the work up and
// leaves the run's end to the scan, which may hold anything this thread would touch.
void read_for(engine& e, directory_cache& cache) {
  try {
    std::unique_lock<std::mutex> hold(e.lock);
    while (!e.stopping) {
      node* to_list = listing_job(e);
      bool fits = chunk_fits(e);
      // Listing comes first while fewer files are numbered than the window holds.
      if (to_list != nullptr && (!fits || e.planned - e.released.load() < e.window)) {
        if (take_listing(e, *to_list)) {
          wake_another(e);
          hold.unlock();
          list_node(e, *to_list, &cache);
          hold.lock();
        }
        continue;
      }
      if (fits) {
        chunk job = e.chunks.front();
        e.chunks.pop_front();
        wake_another(e);
        hold.unlock();
        read_chunk(e, cache, job);
        hold.lock();
        continue;
      }
      // Counted idle before the last look at the work, so that the scan, which changes
      // `released` and `nodes_ahead` without the lock, sees it and wakes it.
      e.idle_readers.fetch_add(1);
      std::uint32_t wakes = e.wake_count.load();
      bool work = listing_job(e) != nullptr || chunk_fits(e);
      if (!work && !e.chunks.empty()) {
        // The scan wakes one reader once it has let go of `refill` more files than the first
        // chunk needs; a pause of the scan leaves the readers asleep at the end of the window.
        const chunk& first = e.chunks.front();
        std::uint64_t at = first.first_file + first.count + e.refill - e.window;
        e.wake_readers_at.store(at);
        work = e.released.load() >= at;
      }
      if (!work) {
        hold.unlock();
        e.wake_count.wait(wakes);
        hold.lock();
      }
      e.idle_readers.fetch_sub(1);
    }
  } catch (const std::bad_alloc&) {
    e.reader_out_of_memory.store(true);
    wake_scan(e);
  }
}

// A thread of the crew: takes each plan handed out while it has seats, until the run ends.
void* reader_main(void* argument) {
  crew& c = *static_cast<crew*>(argument);
  const bool own_table = take_own_descriptors();
  std::uint64_t last_plan = 0;
  std::unique_lock<std::mutex> hold(c.lock);
  for (;;) {
    c.handed_out.wait(hold, [&] {
      return c.ending || (c.plan != nullptr && c.handed != last_plan && c.seats > 0);
    });
    if (c.ending) break;
    engine& e = *c.plan;
    last_plan = c.handed;
    --c.seats;
    ++c.inside;
    hold.unlock();
    directory_cache cache;
    cache.root_fd = open_root(e, own_table);
    read_for(e, cache);
    forget_directories(cache);
    if (own_table && cache.root_fd >= 0) ::close(cache.root_fd);
    hold.lock();
    if (--c.inside == 0) c.emptied.notify_one();
  }
  return nullptr;
}

// Ends the run as the scan's own failed allocation would: through the run's new_handler,
// called again when it returns (it first lifts a bound it may have on the memory of archives).
[[noreturn]] void fail_for_reader() {
  while (std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}

// The processors this process may run on.
unsigned usable_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// Waits until `done` holds for `value`: polls a little, then sleeps until a reader wakes it.
// A reader that ran out of memory ends the run here.
template <typename Done>
void wait_for(engine& e, std::atomic<std::uint32_t>& value, Done done) {
  for (int i = 0; i < POLLS_BEFORE_SLEEP; ++i) {
    if (done(value.load(std::memory_order_acquire))) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Sequentially consistent, as the readers' stores of the results and loads of this flag:
  // either a reader sees the flag and wakes the scan, or the scan sees its result.
  e.scan_sleeps.store(true);
  if (e.idle_readers.load() > 0) wake_one(e);
  for (;;) {
    const std::uint32_t wakes = e.scan_wakes.load();
    if (done(value.load())) break;
    if (e.reader_out_of_memory.load()) fail_for_reader();
    e.scan_wakes.wait(wakes);
  }
  e.scan_sleeps.store(false);
}

// The scan reads the chunk of file `number` itself when no reader has taken it yet: a reader
// slow to come (the processors busy) never holds it up.
void read_untaken_chunk(engine& e, std::uint64_t number) {
  chunk job;
  {
    std::lock_guard<std::mutex> hold(e.lock);
    if (!chunk_fits(e)) return;
    job = e.chunks.front();
    if (number < job.first_file || number - job.first_file >= job.count) return;
    e.chunks.pop_front();
  }
  directory_cache cache;
  cache.root_fd = e.root_fd;
  read_chunk(e, cache, job);
  forget_directories(cache);
}

const slot& wait_for_file(engine& e, std::uint64_t number) {
  slot& s = e.slots[number % e.window];
  if (s.done.load(std::memory_order_acquire) != static_cast<std::uint32_t>(number + 1)) {
    read_untaken_chunk(e, number);
  }
  const std::uint32_t mark = static_cast<std::uint32_t>(number + 1);
  wait_for(e, s.done, [mark](std::uint32_t seen) { return seen == mark; });
  return s;
}

// Starts bringing the head of file `number` into the scan's cache when a reader has read it:
// it was written on another processor, and the scan reads it next.
void prefetch_head(const engine& e, std::uint64_t number) {
  const slot& s = e.slots[number % e.window];
  if (s.done.load(std::memory_order_acquire) != static_cast<std::uint32_t>(number + 1)) return;
  const std::size_t got = s.got > 0 ? static_cast<std::size_t>(s.got) : 0;
  for (std::size_t at = 0; at < got; at += 64) __builtin_prefetch(s.buffer + at);
}

// Lets go of file `number`: its slot goes back to the readers.
void release_file(engine& e, std::uint64_t number) {
  // A reader that looks at `released` just before this store may sleep unwoken: the scan
  // wakes one before it sleeps itself (wait_for), so that costs time at most.
  e.released.store(number + 1, std::memory_order_release);
  std::uint64_t wake_at = e.wake_readers_at.load(std::memory_order_relaxed);
  if (wake_at != 0 && number + 1 >= wake_at &&
      e.wake_readers_at.compare_exchange_strong(wake_at, 0)) {
    wake_one(e);
  }
}

// Lets go of the planned files of the current directory before `end`, read or not.
void skip_files(engine& e, std::uint32_t end) {
  node& n = *e.current;
  for (; e.cursor < end; ++e.cursor) {
    std::uint64_t number = n.first_file + e.cursor;
    wait_for_file(e, number);
    release_file(e, number);
  }
}

// Forgets `n`, which no thread needs any more.
void free_node(engine& e, node* n) {
  delete n;
  e.nodes_known.fetch_sub(1);
}

// Moves the scan on from its current directory to `next` and forgets the one left: its files
// are read, and the readers open its subdirectories by their paths.
void leave_node(engine& e, node* next) {
  node* left = e.current;
  skip_files(e, static_cast<std::uint32_t>(left->files.size()));
  const std::size_t ahead = e.nodes_ahead.fetch_sub(1);
  e.current = next;
  e.cursor = 0;
  // The readers may list more directories ahead: woken once an eighth of them are free, so
  // that they list several at a wake.
  if (ahead - 1 <= DIRECTORIES_AHEAD_MAX - DIRECTORIES_AHEAD_MAX / 8 && e.idle_readers.load() > 0) {
    wake_one(e);
  }
  free_node(e, left);
}

// Ends the reading ahead: the readers stop and leave the plan, and everything they held is
// closed. The chain's own descriptors stay open.
void stop_engine() {
  engine* e = running;
  if (e == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(e->lock);
    e->stopping = true;
  }
  e->wake_count.fetch_add(1);
  e->wake_count.notify_all();
  {
    std::unique_lock<std::mutex> hold(readers->lock);
    readers->plan = nullptr;
    readers->seats = 0;
    readers->emptied.wait(hold, [] { return readers->inside == 0; });
  }
  if (e->reader_out_of_memory.load()) fail_for_reader();
  ::close(e->root_fd);
  for (node* n = e->current; n != nullptr;) {
    node* next = n->next;
    free_node(*e, n);
    n = next;
  }
  running = nullptr;
  delete e;
}

// Hands `e` to `jobs` readers of the crew, starting those it lacks; false when none could start.
bool hand_to_readers(engine& e, unsigned jobs) {
  if (readers == nullptr) readers = new crew;
  crew& c = *readers;
  if (c.threads.size() < jobs) {
    // The readers take no signal: the main thread handles them as it does without readers.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, READER_STACK_BYTES);
    while (c.threads.size() < jobs) {
      pthread_t reader;
      if (::pthread_create(&reader, &attributes, reader_main, &c) != 0) break;
      c.threads.push_back(reader);
    }
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  if (c.threads.empty()) return false;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.plan = &e;
    ++c.handed;
    c.seats = jobs;
  }
  for (unsigned i = 0; i < jobs; ++i) c.handed_out.notify_one();
  return true;
}

// Starts readers for `plan` from the chain's directory `top_id`, open as `top_fd`, which the
// engine opens and lists for itself. False when the descriptors left are too few for a reader,
// or the directory cannot be read.
bool start_engine(const read_ahead_plan& plan, int top_fd, int top_id) {
  int root_fd;
  do {
    root_fd = ::openat(top_fd, ".", DIRECTORY_FLAGS);
  } while (root_fd < 0 && errno == EINTR);
  if (root_fd < 0) return false;
  rlimit limit{};
  struct stat status;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || ::fstat(root_fd, &status) != 0) {
    ::close(root_fd);
    return false;
  }
  const long most = limit.rlim_cur == RLIM_INFINITY
                        ? 1L << 20
                        : static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1L << 20));
  const std::size_t head = std::max<std::size_t>({plan.exe_head, plan.com_head, 1});
  std::size_t window = std::min(WINDOW_FILES_MAX, WINDOW_BUFFER_BYTES / head);
  if (plan.window_files != 0) window = std::min(window, plan.window_files);
  unsigned jobs = plan.jobs;
  std::size_t chunk_files = std::clamp<std::size_t>(window / jobs / 2, 1, CHUNK_FILES_MAX);
  // A reader holds its chunk's files and its directories open at once. In a table of its own
  // it starts with the standard streams and the target's directory; in the shared one, it must
  // leave the scan the descriptors the scan would have without readers.
  if (threads_get_own_tables()) {
    const long room = most - 4 - READER_DESCRIPTORS;
    chunk_files = room < 1 ? 0 : std::min(chunk_files, static_cast<std::size_t>(room));
  } else {
    int lowest_free = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    if (lowest_free >= 0) ::close(lowest_free);
    const long spare = lowest_free < 0 ? 0 : std::max(0L, most - lowest_free - SCAN_DESCRIPTORS);
    const long per_reader = static_cast<long>(chunk_files) + READER_DESCRIPTORS;
    if (spare < jobs * per_reader) {
      chunk_files = static_cast<std::size_t>(
          std::clamp<long>(spare / jobs - READER_DESCRIPTORS, 1, static_cast<long>(chunk_files)));
      const long readers = spare / (static_cast<long>(chunk_files) + READER_DESCRIPTORS);
      jobs = static_cast<unsigned>(std::min<long>(jobs, readers));
    }
  }
  // The target's directory as the scan lists it (once: its search then finds the listing
  // read), so that a listing kept from an earlier target of the same directory serves both.
  const listed_directory* listed =
      window < 2 || jobs < 1 || chunk_files < 1 ? nullptr : read_open_directory(top_fd);
  if (listed == nullptr) {
    ::close(root_fd);
    return false;
  }
  node* first = new node;
  first->listing.names = listed->names;
  first->listing.entries = listed->entries;
  first->listing.by_name_any_case = listed->by_name_any_case;  // made again when it was not
  first->listing.folded_names = listed->folded_names;

  engine* e = new engine;
  e->plan = plan;
  e->plan.names_after = {};  // copied into `names`: not the caller's to keep
  if (!has_wildcard(plan.pattern)) {
    e->names.reserve(1 + plan.names_after.size());
    e->names.push_back(plan.pattern);
    e->names.insert(e->names.end(), plan.names_after.begin(), plan.names_after.end());
  }
  e->root_fd = root_fd;
  e->root_device = status.st_dev;
  e->root_inode = status.st_ino;
  e->top_id = top_id;
  first->chain_fd = top_fd;
  first->path = ".";
  first->device = status.st_dev;
  first->inode = status.st_ino;
  first->serial = e->serials.fetch_add(1);
  std::vector<node*> children;
  plan_node(*e, *first, root_fd, children);
  if (!plan.recurse) {
    // Every file of the plan is known: too few are read by the scan alone, and a reader is
    // woken for each FILES_WORTH_READERS of them at most.
    const std::size_t files = first->files.size();
    if (files < FILES_WORTH_READERS) {
      delete first;
      delete e;
      ::close(root_fd);
      return false;
    }
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, files / FILES_WORTH_READERS));
  }
  e->window = window;
  e->chunk_files = chunk_files;
  e->refill = std::max(e->chunk_files, e->window / 4);
  e->slots.reset(new slot[e->window]);
  e->buffers.reset(new std::uint8_t[e->window * head]);
  for (std::size_t i = 0; i < e->window; ++i) e->slots[i].buffer = e->buffers.get() + i * head;
  e->plan_from = first;
  e->current = first;
  e->entered.push_back(first->serial);
  e->nodes_ahead.store(1);
  finish_listing(*e, *first, true, children);

  running = e;
  if (!hand_to_readers(*e, jobs)) {
    // No reader could start: the scan goes on by itself.
    stop_engine();
    return false;
  }
  return true;
}

bool is_served(const engine* e, const dos_file& file) {
  return e != nullptr && e->served.open && file.handle == SERVED_HANDLE;
}

// Opens the file the scan has from the window for a call the readers did not make: relative
// to the chain's descriptor of its directory, checked to be the file the reader opened, at
// the position the scan's reads reached. From then on `file` has the descriptor, and its calls
// are the usual ones; when the file is gone or another one now, they fail.
void open_served_file(engine& e, dos_file& file) {
  served_file& served = e.served;
  const slot& s = e.slots[served.number % e.window];
  int fd;
  do {
    fd = ::openat(e.current->chain_fd, served.name, FILE_FLAGS);
  } while (fd < 0 && errno == EINTR);
  struct stat status;
  if (fd >= 0 && (::fstat(fd, &status) != 0 || status.st_dev != s.device ||
                  status.st_ino != s.inode ||
                  ::lseek(fd, static_cast<off_t>(served.position), SEEK_SET) < 0)) {
    ::close(fd);
    fd = -1;
  }
  served.fd = fd >= 0 ? fd : REOPEN_FAILED_HANDLE;
  file.handle = served.fd;
}

// True when `plan` is the next of the names the plan `e` reads ahead.
bool is_next_name(const engine* e, const read_ahead_plan& plan) {
  return e != nullptr && !e->names.empty() && e->name_at + 1 < e->names.size() &&
         e->names[e->name_at + 1] == plan.pattern;
}

// A plan of names that cannot go on (its directory opened anew: changed, or typed in another
// letter case) is made again for the names left when it served enough of them to pay for that
// (an eighth of the listing and the names left); otherwise the names left are read without
// readers, as planning them again at every name would cost as much as all of them, at each.
// How many of them are left.
std::size_t names_left_alone = 0;

bool worth_planning_again(const engine& e, const read_ahead_plan& plan) {
  return (e.name_at + 1) * 8 >= e.current->listing.entries.size() + plan.names_after.size() + 1;
}

// True when `plan` is the next of the names the running plan reads ahead and `top` is their
// directory, taken again as kept by the chain (unchanged since it was listed): the scan moves
// on to that name, and the files found by the names before it that it did not open are let
// go. A directory opened anew may hold other files now: the plan is made again.
bool continue_names(const read_ahead_plan& plan, const dos_directory& top) {
  engine* e = running;
  if (!is_next_name(e, plan) || e->served.open) return false;
  node& n = *e->current;
  if (n.chain_fd < 0 || directory_descriptor(top) != n.chain_fd) return false;
  ++e->name_at;
  std::uint32_t end = e->cursor;
  while (end < n.files.size() && n.files[end].name < e->name_at) ++end;
  skip_files(*e, end);
  e->top_id = top.id;
  return true;
}

}  // namespace

unsigned default_read_ahead_jobs() {
  // Asked once: a run of many targets plans once a target.
  static const unsigned jobs = std::min(usable_processors(), READ_AHEAD_JOBS_MAX);
  return jobs;
}

void plan_read_ahead(const read_ahead_plan& plan, const dos_directory& top) {
  if (continue_names(plan, top)) return;
  const bool names_broken = is_next_name(running, plan) && !worth_planning_again(*running, plan);
  stop_engine();
  if (names_broken || (names_left_alone != 0 && plan.names_after.size() + 1 == names_left_alone)) {
    names_left_alone = plan.names_after.size();
    return;
  }
  names_left_alone = 0;
  read_ahead_plan planned = plan;
  if (planned.jobs == 0) planned.jobs = default_read_ahead_jobs();
  planned.jobs = std::min(planned.jobs, READ_AHEAD_JOBS_MAX);
  if (planned.jobs <= 1) return;
  // A literal name alone is one file: too little to read ahead. Many (a shell's expansion of
  // *.EXE) are planned together, once, as the scan keeps the listing from one to the next.
  if (!has_wildcard(planned.pattern) && (planned.names_after.empty() || planned.recurse)) return;
  const int top_fd = directory_descriptor(top);
  if (top_fd >= 0) start_engine(planned, top_fd, top.id);
}

void read_ahead_enter(int parent_id, const std::string& name) {
  engine* e = running;
  if (e == nullptr) return;
  node* n = e->current;
  // Fixed once the current directory was listed: only listing a directory links others after it.
  wait_for(*e, n->numbered, [](std::uint32_t seen) { return seen != 0; });
  node* next = n->next;
  const std::size_t level = static_cast<std::size_t>(parent_id - e->top_id);
  if (next == nullptr || e->served.open || parent_id < e->top_id ||
      level >= e->entered.size() || next->parent_serial != e->entered[level] ||
      next->name != name) {
    stop_engine();
    return;
  }
  // When no reader has taken the directory the scan needs, the scan lists it itself.
  if (next->state.load() == NODE_WAITING && take_listing(*e, *next)) list_node(*e, *next, nullptr);
  wait_for(*e, next->numbered, [](std::uint32_t seen) { return seen != 0; });
  leave_node(*e, next);
  e->entered.resize(level + 1);
  e->entered.push_back(next->serial);
  next->awaiting_chain = true;
}

bool read_ahead_listing(int fd, listed_directory& listing) {
  engine* e = running;
  if (e == nullptr || fd < 0) return false;
  node& n = *e->current;
  if (n.chain_fd != fd) {
    // The chain's descriptor of the directory just entered: served only when it is the one
    // the readers listed. Another one means the walk is not the one foreseen.
    if (!n.awaiting_chain || n.state.load() != NODE_LISTED) return false;
    n.awaiting_chain = false;
    if (!is_directory_of(fd, n)) {
      stop_engine();
      return false;
    }
    n.chain_fd = fd;
  }
  if (n.state.load() != NODE_LISTED) return false;
  // The names after the first are found in the scan's own listing, kept from the first while
  // the directory is unchanged; a changed one it reads again itself, as it would without readers.
  if (e->name_at != 0) return false;
  listing.names = n.listing.names;
  listing.entries = n.listing.entries;
  return true;
}

void read_ahead_forget(int fd) {
  engine* e = running;
  if (e != nullptr && fd >= 0 && e->current->chain_fd == fd) e->current->chain_fd = -1;
}

std::optional<dos_file> read_ahead_open(int directory_fd, const char* name) {
  engine* e = running;
  if (e == nullptr || e->served.open || directory_fd < 0 || directory_fd != e->current->chain_fd) {
    return std::nullopt;
  }
  node& n = *e->current;
  if (n.state.load() != NODE_LISTED) return std::nullopt;
  const std::string_view wanted = name;
  // A plan of one target has its files in the listing's order, which is by name; the scan
  // asks in order.
  auto name_of = [&n](const planned_file& file) { return n.listing.name(n.listing.entries[file.entry]); };
  auto found = n.files.begin() + e->cursor;
  if (!e->names.empty()) {
    // A plan of names has them in the order of the names: among those of the scan's name.
    while (found != n.files.end() && found->name == e->name_at && name_of(*found) != wanted) ++found;
    if (found != n.files.end() && found->name != e->name_at) return std::nullopt;
  } else if (found != n.files.end() && name_of(*found) != wanted) {
    found = std::lower_bound(found, n.files.end(), wanted,
                             [&](const planned_file& file, std::string_view looked_for) {
                               return name_of(file) < looked_for;
                             });
  }
  if (found == n.files.end() || name_of(*found) != wanted) return std::nullopt;
  skip_files(*e, static_cast<std::uint32_t>(found - n.files.begin()));
  std::uint64_t number = n.first_file + e->cursor++;
  const slot& s = wait_for_file(*e, number);
  prefetch_head(*e, number + 1);
  if (s.got < 0) {
    // The scan opens it itself and meets what the reader met.
    release_file(*e, number);
    return std::nullopt;
  }
  e->served = {true, number, n.listing.c_name(n.listing.entries[found->entry]), 0, -1};
  return dos_file{SERVED_HANDLE, s.size};
}

bool read_ahead_read(dos_file& file, std::uint8_t* out, std::size_t size, long& count) {
  engine* e = running;
  if (!is_served(e, file)) return false;
  const slot& s = e->slots[e->served.number % e->window];
  const std::uint64_t got = static_cast<std::uint64_t>(s.got);
  const std::uint64_t position = e->served.position;
  std::size_t from_head =
      position >= got ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, got - position));
  std::copy_n(s.buffer + position, from_head, out);
  e->served.position += from_head;
  count = static_cast<long>(from_head);
  // A head read short ended at the end of the file.
  if (from_head == size || got < s.head) return true;
  open_served_file(*e, file);
  long more = read_fully(file.handle, nullptr, out + from_head, size - from_head);
  if (more > 0) count += more;
  if (more < 0 && from_head == 0) count = -1;
  return true;
}

bool read_ahead_view(const dos_file& file, std::size_t size, const std::uint8_t*& data, long& count) {
  engine* e = running;
  if (!is_served(e, file)) return false;
  const slot& s = e->slots[e->served.number % e->window];
  std::uint64_t got = static_cast<std::uint64_t>(s.got);
  if (e->served.position >= got) return false;
  std::size_t from_head = static_cast<std::size_t>(std::min<std::uint64_t>(size, got - e->served.position));
  // A head read short ended at the end of the file: nothing more to read.
  if (from_head < size && got >= s.head) return false;
  data = s.buffer + e->served.position;
  e->served.position += from_head;
  count = static_cast<long>(from_head);
  return true;
}

bool read_ahead_read_at(dos_file& file, std::uint64_t offset, std::uint8_t* out,
                        std::size_t size, long& count) {
  engine* e = running;
  if (!is_served(e, file)) return false;
  const slot& s = e->slots[e->served.number % e->window];
  std::uint64_t got = static_cast<std::uint64_t>(s.got);
  bool whole_file = got == file.size;
  if (offset >= got || (size > got - offset && !whole_file)) {
    for (std::uint32_t i = 0; i < s.range_count; ++i) {
      const range_read& read = s.ranges[i];
      if (read.offset != offset || size > read.size || read.got < 0) continue;
      std::size_t served = std::min<std::size_t>(size, static_cast<std::size_t>(read.got));
      std::copy_n(read.bytes, served, out);
      count = static_cast<long>(served);
      return true;
    }
    open_served_file(*e, file);
    return false;
  }
  std::size_t from_head = static_cast<std::size_t>(std::min<std::uint64_t>(size, got - offset));
  std::copy_n(s.buffer + offset, from_head, out);
  count = static_cast<long>(from_head);
  return true;
}

void read_ahead_seek(dos_file& file) {
  engine* e = running;
  if (is_served(e, file)) open_served_file(*e, file);
}

void read_ahead_close(const dos_file& file) {
  engine* e = running;
  if (e == nullptr || !e->served.open) return;
  if (file.handle != SERVED_HANDLE && !(e->served.fd != -1 && file.handle == e->served.fd)) return;
  e->served.open = false;
  release_file(*e, e->served.number);
}

void end_read_ahead() {
  stop_engine();
  crew* c = readers;
  if (c == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->ending = true;
  }
  c->handed_out.notify_all();
  for (pthread_t thread : c->threads) ::pthread_join(thread, nullptr);
  readers = nullptr;
  delete c;
}

std::uint64_t read_ahead_files_read() {
  const engine* e = running;
  return e == nullptr ? 0 : e->files_read.load();
}
