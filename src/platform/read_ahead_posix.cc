// Reading ahead of the scan: helper threads list the directories of the walk in its order and
// open and read the heads of the files it will examine, within a bounded window; the scan's
// directory and file calls are then served from what they read. POSIX only.
//
// The scan stays on the main thread and makes the same calls in the same order; each call
// either takes what a reader prepared for exactly that directory or file, or does what it did
// without readers. Files are numbered in the walk's order; a reader may work on file n only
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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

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
// Descriptors left for the scan's own use (its files, listings and archivers).
constexpr long DESCRIPTORS_KEPT_FREE = 16;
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
};

// A directory of the walk, in the walk's order.
struct node {
  listed_directory listing;  // its path is the host directory as the scan will ask for it
  std::string dos_prefix;    // the scan's prefix for it, which its subdirectories extend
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
  int released_fd = -1;  // let go by the scan; closed by the reader that fills the slot next
  std::uint64_t size = 0;
  std::uint32_t head = 0;
  long got = 0;
  std::uint8_t* buffer = nullptr;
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
  node* current = nullptr;  // the directory the scan is in
  std::uint32_t cursor = 0; // its next planned file the scan has not reached
  served_file served;
};

read_ahead_plan pending_plan;
bool plan_pending = false;
std::string pending_root;  // the host directory the plan starts from
engine* running = nullptr;  // never freed while readers may run

// True when the last three characters of `name` are `ending` (upper case), in any case.
bool ends_with_any_case(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() &&
         equal_ignoring_case(name.substr(name.size() - ending.size()), ending);
}

// The host directory the scan lists for the DOS prefix `prefix` and `pattern`, as its search
// finds it; false when the scan would not list one.
bool listed_directory_for(const std::string& prefix, const std::string& pattern,
                          std::string& directory) {
  std::optional<std::string> host = host_path(prefix + pattern);
  if (!host) return false;
  std::size_t slash = host->rfind('/');
  directory = slash == std::string::npos ? "." : host->substr(0, slash + 1);
  return !has_wildcard(directory);
}

// The files of `n` the scan will open, and with /D its subdirectories, linked after it in the
// walk's order; from its listing.
void plan_node(engine& e, node& n, std::vector<node*>& children) {
  const read_ahead_plan& plan = e.plan;
  bool walk_foreseen = plan.recurse;
  const listed_directory& listing = n.listing;
  for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
    const listed_directory::entry& entry = listing.entries[i];
    std::string_view name = listing.name(entry);
    std::size_t head = ends_with_any_case(name, "EXE")   ? plan.exe_head
                       : ends_with_any_case(name, "COM") ? plan.com_head
                                                         : 0;
    // A name that the host path would split, or a path that reads as one with a drive, opens
    // elsewhere or not at all.
    char second = n.dos_prefix.size() >= 2 ? n.dos_prefix[1]
                  : n.dos_prefix.size() == 1 ? (name.empty() ? '\0' : name[0])
                  : (name.size() >= 2 ? name[1] : '\0');
    bool opens_elsewhere = name.find('\\') != std::string_view::npos || second == ':';
    bool may_be_file = head != 0 && !opens_elsewhere && dos_name_matches(plan.pattern, name);
    bool may_be_walked = walk_foreseen && name != "." && name != ".." && !is_dot_name(name) &&
                         dos_name_matches("*.*", name);
    if (!may_be_file && !may_be_walked) continue;
    entry_kind kind = kind_of(listing.fd, listing.c_name(entry), entry.type);
    if (may_be_file && kind == KIND_FILE) {
      n.files.push_back({i, static_cast<std::uint32_t>(head)});
    }
    if (!may_be_walked || kind != KIND_DIRECTORY) continue;
    std::string prefix = n.dos_prefix;
    prefix.append(name);
    if (prefix.back() != '\\') prefix += '\\';
    std::string directory;
    // A subdirectory the scan cannot list is not walked either.
    if (!listed_directory_for(prefix, plan.pattern, directory)) continue;
    // Beyond this, the walk the scan makes is not foreseen: the reading ahead ends there.
    if (e.nodes_known.fetch_add(1) >= DIRECTORIES_KNOWN_MAX) {
      e.nodes_known.fetch_sub(1);
      walk_foreseen = false;
      continue;
    }
    node* child = new node;
    child->listing.path = std::move(directory);
    child->dos_prefix = std::move(prefix);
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

// Lists `n` by its path, as the scan would; in a reader.
void list_node(engine& e, node& n) {
  std::vector<node*> children;
  int fd;
  do {
    fd = ::open(n.listing.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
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
  if (fd < 0) return;
  iovec part{s.buffer, file.head};
  ssize_t cached = ::preadv2(fd, &part, 1, -1, RWF_NOWAIT);
  s.got = cached > 0 ? cached : 0;
  if (static_cast<std::size_t>(s.got) < file.head && static_cast<std::uint64_t>(s.got) < s.size) {
    ::posix_fadvise(fd, 0, static_cast<off_t>(std::min<std::uint64_t>(s.size, PREFETCH_BYTES)),
                    POSIX_FADV_WILLNEED);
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

// Moves the scan on to `next`; the directory it leaves is closed and forgotten.
void enter_node(engine& e, node* next) {
  node* left = e.current;
  skip_files(e, static_cast<std::uint32_t>(left->files.size()));
  e.nodes_ahead.fetch_sub(1);
  e.current = next;
  e.cursor = 0;
  // A reader may now list one more directory ahead.
  if (e.idle_readers.load() > 0) wake_one(e);
  if (left->listing.fd >= 0) ::close(left->listing.fd);
  delete left;
  e.nodes_known.fetch_sub(1);
}

// Ends the reading ahead: the readers stop and everything they held is closed.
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
  for (node* n = e->current; n != nullptr;) {
    node* next = n->next;
    if (n->listing.fd >= 0) ::close(n->listing.fd);
    delete n;
    n = next;
  }
  running = nullptr;
  delete e;
}

// Starts readers for the plan from `root`, the directory the scan has just read; its listing
// moves into the engine. False when the descriptors left are too few for a window of files.
bool start_engine(listed_directory& root) {
  const read_ahead_plan& plan = pending_plan;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  long most = limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1L << 20));
  int lowest_free = ::fcntl(root.fd, F_DUPFD_CLOEXEC, 0);
  if (lowest_free < 0) return false;
  ::close(lowest_free);
  long spare = most - lowest_free - DESCRIPTORS_KEPT_FREE;
  std::size_t head = std::max(plan.exe_head, plan.com_head);
  long window = std::min<long>({static_cast<long>(WINDOW_FILES_MAX),
                                static_cast<long>(WINDOW_BUFFER_BYTES / std::max<std::size_t>(head, 1)),
                                spare * 2 / 3});
  // A listing holds two descriptors while it reads, one after.
  long directories = std::min<long>(DIRECTORIES_AHEAD_MAX, (spare - window) / 2);
  if (window < 2 || directories < 1) return false;

  engine* e = new engine;
  e->plan = plan;
  e->window = static_cast<std::size_t>(window);
  e->directories_ahead = static_cast<std::size_t>(directories);
  e->chunk_files = std::clamp<std::size_t>(e->window / plan.jobs / 2, 1, CHUNK_FILES_MAX);
  e->refill = std::max(e->chunk_files, e->window / 4);
  e->slots.reset(new slot[e->window]);
  e->buffers.reset(new std::uint8_t[e->window * std::max<std::size_t>(head, 1)]);
  for (std::size_t i = 0; i < e->window; ++i) e->slots[i].buffer = e->buffers.get() + i * head;

  node* first = new node;
  first->listing = std::move(root);
  // The descriptor is the engine's now: the scan's own record of it must not close it.
  root.fd = -1;
  root.path.clear();
  root.names.clear();
  root.entries.clear();
  first->dos_prefix = plan.prefix;
  std::vector<node*> children;
  plan_node(*e, *first, children);
  e->plan_from = first;
  e->current = first;
  e->nodes_ahead.store(1);
  finish_listing(*e, *first, true, children);

  // The descriptor table grows once now, not while the readers share it.
  long highest = std::min(most - 1, lowest_free + window + 2 * directories + DESCRIPTORS_KEPT_FREE);
  int grown = ::fcntl(first->listing.fd, F_DUPFD_CLOEXEC, static_cast<int>(highest));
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
    // No reader could start: the scan goes on with its own listing.
    root = std::move(first->listing);
    first->listing.fd = -1;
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

void plan_read_ahead(const read_ahead_plan& plan) {
  stop_engine();
  plan_pending = false;
  pending_plan = plan;
  if (pending_plan.jobs == 0) pending_plan.jobs = default_read_ahead_jobs();
  pending_plan.jobs = std::min(pending_plan.jobs, READ_AHEAD_JOBS_MAX);
  if (pending_plan.jobs <= 1) return;
  // A pattern that names a directory as well is the sequential search's alone.
  if (plan.pattern.find_first_of("\\/") != std::string::npos) return;
  plan_pending = listed_directory_for(plan.prefix, plan.pattern, pending_root);
}

const listed_directory* read_ahead_begin(listed_directory& listing) {
  if (!plan_pending || listing.path != pending_root) return &listing;
  plan_pending = false;
  if (!start_engine(listing)) return &listing;
  return &running->current->listing;
}

const listed_directory* read_ahead_listing(const std::string& directory) {
  engine* e = running;
  if (e == nullptr) return nullptr;
  node* n = e->current;
  if (directory != n->listing.path) {
    // Fixed once the current directory was listed: only listing a directory links others
    // after it.
    node* next = n->next;
    if (next == nullptr || next->listing.path != directory || e->served.open) {
      stop_engine();
      return nullptr;
    }
    enter_node(*e, next);
    n = next;
  }
  // When no reader has taken the directory the scan needs, the scan lists it itself.
  if (n->state.load() == NODE_WAITING && take_listing(*e, *n)) list_node(*e, *n);
  wait_for(*e, n->numbered, [](std::uint32_t seen) { return seen != 0; });
  return n->state.load() == NODE_LISTED ? &n->listing : nullptr;
}

int read_ahead_directory_fd(std::string_view directory) {
  engine* e = running;
  if (e == nullptr || e->current->listing.path != directory ||
      e->current->state.load() != NODE_LISTED) {
    return -1;
  }
  return e->current->listing.fd;
}

std::optional<dos_file> read_ahead_open(const std::string& path) {
  engine* e = running;
  if (e == nullptr || e->served.open) return std::nullopt;
  node& n = *e->current;
  if (n.state.load() != NODE_LISTED) return std::nullopt;
  std::size_t slash = path.rfind('/');
  std::string_view directory =
      slash == std::string::npos ? std::string_view(".") : std::string_view(path).substr(0, slash + 1);
  std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1);
  if (directory != n.listing.path) return std::nullopt;
  // The planned files are in the listing's order, which is by name; the scan asks in order.
  auto name_of = [&n](const planned_file& file) { return n.listing.name(n.listing.entries[file.entry]); };
  auto found = n.files.begin() + e->cursor;
  if (found != n.files.end() && name_of(*found) != name) {
    found = std::lower_bound(found, n.files.end(), name,
                             [&](const planned_file& file, std::string_view wanted) {
                               return name_of(file) < wanted;
                             });
  }
  if (found == n.files.end() || name_of(*found) != name) {
    return std::nullopt;
  }
  skip_files(*e, static_cast<std::uint32_t>(found - n.files.begin()));
  std::uint64_t number = n.first_file + e->cursor++;
  const slot& s = wait_for_file(*e, number);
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

bool read_ahead_read_at(const dos_file& file, std::uint64_t offset, std::uint8_t* out,
                        std::size_t size, long& count) {
  engine* e = running;
  if (!is_served(e, file)) return false;
  const slot& s = e->slots[e->served.number % e->window];
  std::uint64_t got = static_cast<std::uint64_t>(s.got);
  bool whole_file = got == file.size;
  if (offset >= got || (size > got - offset && !whole_file)) return false;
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
