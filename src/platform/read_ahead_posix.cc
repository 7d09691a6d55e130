// Reading ahead of the scan: helper threads list the directories of the walk in its order and
// open and read the heads of the files it will examine, within a bounded window; the scan's
// directory and file calls are then served from what they read. POSIX only.
//
// The scan stays on the main thread and makes the same calls in the same order; each call
// either takes what a reader prepared for exactly that directory or file, or does what it did
// without readers. A reader opens each subdirectory relative to its parent's descriptor, never
// through a link, and each file relative to its directory's, as the directory chain does; the
// chain is handed a descriptor of a directory read ahead, and the scan's calls on that
// descriptor are served. Files are numbered in the walk's order; a reader may work on file n only
// once the scan has let go of file n - window, so descriptors and buffers stay bounded, and
// the readers stop at the end of the window while the scan waits (at a pause, for example).
#include "platform/read_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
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
// Descriptors left for the scan's own use: the directory chain's (its deepest 16 levels and one
// it opens again), its file, an archive and an archiver's pipes.
constexpr long DESCRIPTORS_KEPT_FREE = 32;
// The most files one reader takes at a time.
constexpr std::size_t CHUNK_FILES_MAX = 16;
constexpr std::size_t READER_STACK_BYTES = 256 * 1024;
// How much of a file whose head was not in the page cache is asked for ahead.
constexpr std::uint64_t PREFETCH_BYTES = 128 * 1024;
// How long the scan polls for a reader's result before it sleeps.
constexpr int POLLS_BEFORE_SLEEP = 256;

enum node_state : std::uint32_t { NODE_WAITING, NODE_LISTING, NODE_LISTED, NODE_FAILED };

// A file of a directory that the scan will open.
struct planned_file {
  std::uint32_t entry = 0;  // into the listing's entries
  std::uint32_t head = 0;   // bytes the scan reads first
  bool exe = false;         // its reads past the head are foreseen from the head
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
  listed_directory listing;  // its fd is the readers' own descriptor of it
  std::string name;          // the host name in its parent; empty for the target's directory
  node* parent = nullptr;    // kept open until every subdirectory of it is, then freed
  std::uint64_t parent_serial = 0;
  // Its subdirectories that no thread has opened yet; it stays open while there are any.
  std::atomic<std::uint32_t> unopened{0};
  int chain_fd = -1;  // the scan's: the chain's descriptor of it, while served
  std::uint64_t serial = 0;  // tells it from every other directory of the run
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
  int fd = -1;                         // -1 when the open or its checks failed
  bool owned = false;  // `fd` is the slot's to close: read, not yet handed to the scan and back
  bool foresee_ranges = false;  // an EXE file: its reads past the head are made ahead
  int released_fd = -1;  // let go by the scan; closed by the reader that fills the slot next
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
  bool seeked = false;  // the scan moved the position: reads go to the descriptor
  std::uint64_t number = 0;
  int fd = -1;
  std::uint64_t position = 0;
};

struct engine {
  // Fixed before the readers start.
  read_ahead_plan plan;
  std::size_t window = 0;
  std::size_t chunk_files = 1;
  std::size_t refill = 1;  // the readers wait for the window until this many slots are free
  std::size_t directories_ahead = 1;
  std::unique_ptr<slot[]> slots;
  std::unique_ptr<std::uint8_t[]> buffers;
  std::vector<pthread_t> readers;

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

  // The scan's own.
  node* current = nullptr;  // the directory the scan entered last
  // The directories the chain holds, from the target's down, by serial.
  std::vector<std::uint64_t> entered;
  int top_id = 0;  // the chain's place of the target's directory
  std::vector<node*> held;  // left by the scan, open for subdirectories still to be opened
  std::size_t held_max = 1;
  std::uint32_t cursor = 0; // its next planned file the scan has not reached
  served_file served;
};

engine* running = nullptr;  // never freed while readers may run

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
      std::string_view name = entry->d_name;
      listing.entries.push_back({static_cast<std::uint32_t>(listing.names.size()),
                                 static_cast<std::uint32_t>(name.size()), entry->d_type});
      listing.names.append(name).push_back('\0');
    }
  }
  // Sorted once here; the file search and the directory search of a walk both take this order.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [&listing](const listed_directory::entry& a, const listed_directory::entry& b) {
              return listing.name(a) < listing.name(b);
            });
  return true;
}

// The files of `n` the scan will open, and with /D its subdirectories, linked after it in the
// walk's order; from its listing. The scan's file search matches every entry of the pattern
// that is a file (hidden ones too), its walk every directory but hidden ones and links.
void plan_node(engine& e, node& n, std::vector<node*>& children) {
  const read_ahead_plan& plan = e.plan;
  bool walk_foreseen = plan.recurse;
  const listed_directory& listing = n.listing;
  for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
    const listed_directory::entry& entry = listing.entries[i];
    std::string_view name = listing.name(entry);
    const bool exe = ends_with_ignoring_case(name, "EXE");
    std::size_t head = exe ? plan.exe_head : ends_with_ignoring_case(name, "COM") ? plan.com_head : 0;
    bool may_be_file = head != 0 && dos_name_matches(plan.pattern, name);
    bool may_be_walked = walk_foreseen && name != "." && name != ".." && !is_dot_name(name) &&
                         dos_name_matches("*.*", name);
    if (!may_be_file && !may_be_walked) continue;
    entry_kind kind = kind_of(listing.fd, listing.c_name(entry), entry.type);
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
    child->parent = &n;
    child->parent_serial = n.serial;
    child->serial = e.serials.fetch_add(1);
    children.push_back(child);
  }
  n.unopened.store(static_cast<std::uint32_t>(children.size()), std::memory_order_relaxed);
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
    if (e.scan_sleeps.load()) n.numbered.notify_all();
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

// Opens `n` relative to its parent, as the chain would, and lists it; in a reader, or in the
// scan when no reader took it.
void list_node(engine& e, node& n) {
  std::vector<node*> children;
  int fd;
  do {
    fd = ::openat(n.parent->listing.fd, n.name.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  // The parent may be closed once the last of its subdirectories is open.
  n.parent->unopened.fetch_sub(1, std::memory_order_release);
  bool listed = fd >= 0 && list_open_directory(fd, n.listing);
  if (listed) {
    n.listing.fd = fd;
    plan_node(e, n, children);
  } else if (fd >= 0) {
    ::close(fd);
  }
  std::lock_guard<std::mutex> hold(e.lock);
  finish_listing(e, n, listed, children);
  wake_another(e);
}

// Opens and checks planned file `number` into its slot and takes what of its head is in the
// page cache. When that is not all of it, the start of the file is asked for from the disk at
// once, so that the reads of a chunk wait for the disk together, and the scan's later reads in
// the file find it in the page cache. In a reader.
void open_file_ahead(engine& e, const node& owner, const planned_file& file, std::uint64_t number) {
  slot& s = e.slots[number % e.window];
  if (s.released_fd >= 0) {
    ::close(s.released_fd);
    s.released_fd = -1;
  }
  const listed_directory& listing = owner.listing;
  const char* name = listing.c_name(listing.entries[file.entry]);
  int fd;
  do {
    fd = ::openat(listing.fd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat status;
  // The entry may have been replaced since the directory was read: regular files only.
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)) {
    ::close(fd);
    fd = -1;
  }
  s.fd = fd;
  s.owned = fd >= 0;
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
    ::posix_fadvise(fd, 0, static_cast<off_t>(std::min<std::uint64_t>(s.size, PREFETCH_BYTES)),
                    POSIX_FADV_WILLNEED);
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
  s.done.store(static_cast<std::uint32_t>(number + 1));
  if (e.scan_sleeps.load()) s.done.notify_all();
}

// The next directory a reader may list: the first one waiting in the walk's order, while
// the directories ahead leave room, and only among the first directories the numbering has
// still to reach: a subdirectory, linked in right after its parent once that is listed, goes
// before directories further on, so that a chain of nested directories is listed step by
// step while others are listed beside it. Under the lock.
node* listing_job(engine& e) {
  if (e.nodes_ahead.load() >= e.directories_ahead) return nullptr;
  std::size_t looked = 0;
  for (node* n = e.plan_from; n != nullptr && looked < e.directories_ahead; n = n->next, ++looked) {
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

void* reader_main(void* argument) {
  engine& e = *static_cast<engine*>(argument);
  std::unique_lock<std::mutex> hold(e.lock);
  while (!e.stopping) {
    node* to_list = listing_job(e);
    bool fits = chunk_fits(e);
    // Listing comes first while fewer files are numbered than the window holds.
    if (to_list != nullptr && (!fits || e.planned - e.released.load() < e.window)) {
      if (take_listing(e, *to_list)) {
        wake_another(e);
        hold.unlock();
        list_node(e, *to_list);
        hold.lock();
      }
      continue;
    }
    if (fits) {
      chunk job = e.chunks.front();
      e.chunks.pop_front();
      wake_another(e);
      hold.unlock();
      for (std::uint32_t i = 0; i < job.count; ++i) {
        open_file_ahead(e, *job.owner, job.owner->files[job.first + i], job.first_file + i);
      }
      for (std::uint32_t i = 0; i < job.count; ++i) finish_file_ahead(e, job.first_file + i);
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
  return nullptr;
}

// The processors this process may run on.
unsigned usable_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// Waits until `done` holds for `value`: polls a little, then sleeps until a reader wakes it.
template <typename Done>
void wait_for(engine& e, std::atomic<std::uint32_t>& value, Done done) {
  for (int i = 0; i < POLLS_BEFORE_SLEEP; ++i) {
    if (done(value.load(std::memory_order_acquire))) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  e.scan_sleeps.store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (e.idle_readers.load() > 0) wake_one(e);
  for (std::uint32_t seen = value.load(); !done(seen); seen = value.load()) value.wait(seen);
  e.scan_sleeps.store(false);
}

const slot& wait_for_file(engine& e, std::uint64_t number) {
  slot& s = e.slots[number % e.window];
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

// Lets go of file `number`: its descriptor goes back to the readers, which close it.
void release_file(engine& e, std::uint64_t number, int fd) {
  slot& s = e.slots[number % e.window];
  s.owned = false;
  s.released_fd = fd;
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
    int fd = wait_for_file(e, number).fd;
    release_file(e, number, fd);
  }
}

// Closes and forgets `n`, which no thread needs any more.
void free_node(engine& e, node* n) {
  if (n->listing.fd >= 0) ::close(n->listing.fd);
  delete n;
  e.nodes_known.fetch_sub(1);
}

// Moves the scan on from its current directory to `next`; the one left is closed and forgotten
// once every subdirectory of it is open, as are the directories left before whose last one now
// is. False when more directories would stay open for their subdirectories than the engine may
// hold.
bool leave_node(engine& e, node* next) {
  node* left = e.current;
  skip_files(e, static_cast<std::uint32_t>(left->files.size()));
  e.nodes_ahead.fetch_sub(1);
  left->chain_fd = -1;
  e.current = next;
  e.cursor = 0;
  // A reader may now list one more directory ahead.
  if (e.idle_readers.load() > 0) wake_one(e);
  e.held.push_back(left);
  for (std::size_t i = 0; i < e.held.size();) {
    node* n = e.held[i];
    if (n->unopened.load(std::memory_order_acquire) != 0) {
      ++i;
      continue;
    }
    e.held[i] = e.held.back();
    e.held.pop_back();
    free_node(e, n);
  }
  return e.held.size() <= e.held_max;
}

// Ends the reading ahead: the readers stop and everything they held is closed. The chain's
// own descriptors stay open.
void stop_engine() {
  engine* e = running;
  if (e == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(e->lock);
    e->stopping = true;
  }
  e->wake_count.fetch_add(1);
  e->wake_count.notify_all();
  for (pthread_t reader : e->readers) ::pthread_join(reader, nullptr);
  for (std::size_t i = 0; i < e->window; ++i) {
    slot& s = e->slots[i];
    // The file the scan still has open stays open; close_file closes it.
    if (s.owned && !(e->served.open && s.fd == e->served.fd)) ::close(s.fd);
    if (s.released_fd >= 0) ::close(s.released_fd);
  }
  for (node* n : e->held) free_node(*e, n);
  for (node* n = e->current; n != nullptr;) {
    node* next = n->next;
    free_node(*e, n);
    n = next;
  }
  running = nullptr;
  delete e;
}

// Starts readers for `plan` from the chain's directory `top_id`, open as `top_fd`, which the
// engine opens and lists for itself. False when the descriptors left are too few for a window
// of files, or the directory cannot be read.
bool start_engine(const read_ahead_plan& plan, int top_fd, int top_id) {
  int root_fd;
  do {
    root_fd = ::openat(top_fd, ".", DIRECTORY_FLAGS);
  } while (root_fd < 0 && errno == EINTR);
  if (root_fd < 0) return false;
  rlimit limit{};
  int lowest_free = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (lowest_free >= 0) ::close(lowest_free);
  if (lowest_free < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    ::close(root_fd);
    return false;
  }
  long most = limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1L << 20));
  long spare = most - lowest_free - DESCRIPTORS_KEPT_FREE;
  std::size_t head = std::max(plan.exe_head, plan.com_head);
  long window = std::min<long>({static_cast<long>(WINDOW_FILES_MAX),
                                static_cast<long>(WINDOW_BUFFER_BYTES / std::max<std::size_t>(head, 1)),
                                spare * 2 / 3});
  // As many directories open ahead of the scan as behind it, for their subdirectories.
  long directories = std::min<long>(DIRECTORIES_AHEAD_MAX, (spare - window) / 2);
  node* first = window < 2 || directories < 1 ? nullptr : new node;
  if (first == nullptr || !list_open_directory(root_fd, first->listing)) {
    delete first;
    ::close(root_fd);
    return false;
  }

  engine* e = new engine;
  e->plan = plan;
  e->window = static_cast<std::size_t>(window);
  e->directories_ahead = static_cast<std::size_t>(directories);
  e->held_max = static_cast<std::size_t>(directories);
  e->chunk_files = std::clamp<std::size_t>(e->window / plan.jobs / 2, 1, CHUNK_FILES_MAX);
  e->refill = std::max(e->chunk_files, e->window / 4);
  e->slots.reset(new slot[e->window]);
  e->buffers.reset(new std::uint8_t[e->window * std::max<std::size_t>(head, 1)]);
  for (std::size_t i = 0; i < e->window; ++i) e->slots[i].buffer = e->buffers.get() + i * head;

  first->listing.fd = root_fd;
  e->top_id = top_id;
  first->chain_fd = top_fd;
  first->serial = e->serials.fetch_add(1);
  std::vector<node*> children;
  plan_node(*e, *first, children);
  e->plan_from = first;
  e->current = first;
  e->entered.push_back(first->serial);
  e->nodes_ahead.store(1);
  finish_listing(*e, *first, true, children);

  // The descriptor table grows once now, not while the readers share it.
  long highest = std::min(most - 1, lowest_free + window + 2 * directories + DESCRIPTORS_KEPT_FREE);
  int grown = ::fcntl(root_fd, F_DUPFD_CLOEXEC, static_cast<int>(highest));
  if (grown >= 0) ::close(grown);

  // The readers take no signal: the main thread handles them as it does without readers.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, READER_STACK_BYTES);
  running = e;
  for (unsigned i = 0; i < plan.jobs; ++i) {
    pthread_t reader;
    if (::pthread_create(&reader, &attributes, reader_main, e) != 0) break;
    e->readers.push_back(reader);
  }
  ::pthread_attr_destroy(&attributes);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (e->readers.empty()) {
    // No reader could start: the scan goes on by itself.
    stop_engine();
    return false;
  }
  return true;
}

bool is_served(const engine* e, const dos_file& file) {
  return e != nullptr && e->served.open && file.handle == e->served.fd;
}

}  // namespace

unsigned default_read_ahead_jobs() {
  return std::min(usable_processors(), READ_AHEAD_JOBS_MAX);
}

void plan_read_ahead(const read_ahead_plan& plan, const dos_directory& top) {
  stop_engine();
  read_ahead_plan planned = plan;
  if (planned.jobs == 0) planned.jobs = default_read_ahead_jobs();
  planned.jobs = std::min(planned.jobs, READ_AHEAD_JOBS_MAX);
  if (planned.jobs <= 1 || planned.pattern.empty()) return;
  const int top_fd = directory_descriptor(top);
  if (top_fd >= 0) start_engine(planned, top_fd, top.id);
}

int read_ahead_subdirectory(int parent_id, const std::string& name) {
  engine* e = running;
  if (e == nullptr) return -1;
  node* n = e->current;
  // Fixed once the current directory was listed: only listing a directory links others after it.
  wait_for(*e, n->numbered, [](std::uint32_t seen) { return seen != 0; });
  node* next = n->next;
  const std::size_t level = static_cast<std::size_t>(parent_id - e->top_id);
  if (next == nullptr || e->served.open || parent_id < e->top_id ||
      level >= e->entered.size() || next->parent_serial != e->entered[level] ||
      next->name != name) {
    stop_engine();
    return -1;
  }
  // When no reader has taken the directory the scan needs, the scan lists it itself.
  if (next->state.load() == NODE_WAITING && take_listing(*e, *next)) list_node(*e, *next);
  wait_for(*e, next->numbered, [](std::uint32_t seen) { return seen != 0; });
  if (!leave_node(*e, next)) {
    stop_engine();
    return -1;
  }
  e->entered.resize(level + 1);
  e->entered.push_back(next->serial);
  if (next->state.load() != NODE_LISTED) return -1;
  // A descriptor of its own for the chain, which closes it when it likes.
  int fd;
  do {
    fd = ::openat(next->listing.fd, ".", DIRECTORY_FLAGS);
  } while (fd < 0 && errno == EINTR);
  next->chain_fd = fd;
  return fd;
}

bool read_ahead_listing(int fd, listed_directory& listing) {
  engine* e = running;
  if (e == nullptr || fd < 0 || e->current->chain_fd != fd) return false;
  const node& n = *e->current;
  if (n.state.load() != NODE_LISTED) return false;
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
  // The planned files are in the listing's order, which is by name; the scan asks in order.
  auto name_of = [&n](const planned_file& file) { return n.listing.name(n.listing.entries[file.entry]); };
  auto found = n.files.begin() + e->cursor;
  if (found != n.files.end() && name_of(*found) != wanted) {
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
  if (s.fd < 0 || s.got < 0) {
    // The scan opens it itself and meets what the reader met.
    release_file(*e, number, s.fd);
    return std::nullopt;
  }
  e->served = {true, false, number, s.fd, 0};
  return dos_file{s.fd, s.size};
}

bool read_ahead_read(const dos_file& file, std::uint8_t* out, std::size_t size, long& count) {
  engine* e = running;
  if (!is_served(e, file) || e->served.seeked) return false;
  const slot& s = e->slots[e->served.number % e->window];
  std::uint64_t got = static_cast<std::uint64_t>(s.got);
  // Past the head, the descriptor's own position is where the reader's read ended.
  if (e->served.position >= got) return false;
  std::size_t from_head = static_cast<std::size_t>(std::min<std::uint64_t>(size, got - e->served.position));
  std::copy_n(s.buffer + e->served.position, from_head, out);
  e->served.position += from_head;
  count = static_cast<long>(from_head);
  // A head read short ended at the end of the file.
  if (from_head == size || got < s.head) return true;
  long more = read_fully(s.fd, nullptr, out + from_head, size - from_head);
  if (more > 0) {
    count += more;
    e->served.position += static_cast<std::uint64_t>(more);
  }
  return true;
}

bool read_ahead_view(const dos_file& file, std::size_t size, const std::uint8_t*& data, long& count) {
  engine* e = running;
  if (!is_served(e, file) || e->served.seeked) return false;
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

bool read_ahead_read_at(const dos_file& file, std::uint64_t offset, std::uint8_t* out,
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
    return false;
  }
  std::size_t from_head = static_cast<std::size_t>(std::min<std::uint64_t>(size, got - offset));
  std::copy_n(s.buffer + offset, from_head, out);
  count = static_cast<long>(from_head);
  return true;
}

void read_ahead_seek(const dos_file& file) {
  engine* e = running;
  if (is_served(e, file)) e->served.seeked = true;
}

bool read_ahead_close(const dos_file& file) {
  engine* e = running;
  if (!is_served(e, file)) return false;
  e->served.open = false;
  release_file(*e, e->served.number, file.handle);
  return true;
}
