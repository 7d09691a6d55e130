// The pipeline of the scan. The main thread walks and reports; up to --jobs threads list the
// directories the walk will enter and examine the files it handed out, each in descriptors of
// its own. Everything with an order or a side effect stays on the main thread.
#include "search/scan_pipeline.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "report/fatal.h"
#include "platform/host_directory.h"
#include "report/examine.h"
#include "search/archive_names.h"
#include "search/directory_scan.h"
#include "search/work_item.h"

namespace {

// Files handed out below which no thread starts (without /D): waking one costs more than
// reading them.
constexpr std::size_t FILES_WORTH_THREADS = 8;
// The buffers of the heads being read, all threads together.
constexpr std::size_t HEAD_BUFFER_BUDGET = std::size_t{2} << 20;
// Descriptors below which a thread is not worth starting: a directory, a file, a listing's.
constexpr long MIN_THREAD_DESCRIPTORS = 4;
// The listings made ahead of the walk by the listings of their parents, at most, in bounds.
constexpr std::size_t LISTINGS_AHEAD_PER_BOUND = 16;
// How often a thread with nothing to do looks for work before it sleeps: a few hundred
// microseconds, in which the main thread hands out more without a call to wake it.
constexpr int THREAD_POLLS_BEFORE_SLEEP = 8192;
// How often the main thread looks for a result before it sleeps.
constexpr int POLLS_BEFORE_SLEEP = 1024;

// One directory to list ahead of the walk.
struct list_job {
  std::shared_ptr<host_directory> directory;
  directory_listing listing;
  file_identity identity;
  failure why;
  bool opened = false;
  bool listed = false;
  bool no_memory = false;
  bool taken = false;             // under the lock
  bool spawned = false;           // offered by the listing of its parent, ahead of the walk
  // With /D: the subdirectories the walk enters, and the listings offered for the first of
  // them as soon as this one was made.
  std::vector<std::uint32_t> subdirectories;
  std::vector<std::shared_ptr<list_job>> children;
  std::atomic<bool> done{false};
};

// Files of one directory, taken by one thread: the files among the `span` items from `first`.
struct chunk {
  std::uint64_t first = 0;
  std::size_t span = 0;
  std::size_t files = 0;
};

struct slot {
  work_item item;
  std::atomic<bool> taken{false};  // a thread has taken its chunk: nothing to take back
  std::atomic<bool> done{false};
};

// One directory of the walk whose entries are being handed out.
struct walk_frame {
  std::shared_ptr<host_directory> directory;
  std::uint32_t depth = 0;  // 0 for the target's directory
  std::shared_ptr<directory_listing> listing;
  std::vector<std::uint32_t> files;            // the entries matching the pattern
  std::size_t next_file = 0;
  bool files_done = false;
  std::vector<std::uint32_t> subdirectories;   // with /D
  std::vector<std::shared_ptr<list_job>> jobs;  // their listings, as handed out
  std::size_t next_subdirectory = 0;
};

// The listing of a target's directory kept for the next target of the same prefix: many names
// of one directory list it once.
struct kept_root {
  std::string prefix;
  std::string host;
  std::shared_ptr<host_directory> directory;
  std::shared_ptr<directory_listing> listing;
  change_stamp stamp;
};

// What one thread examines files with: its directories, the buffers of a chunk's heads, and
// the chunk's files while they are open. Made before it takes work, so that examining
// allocates little.
struct examining_tools {
  directory_cache cache;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
  std::vector<std::optional<opened_file>> opened;
};

struct pipeline {
  const options& run;
  pipeline_bounds bounds;
  std::vector<slot> slots;
  std::uint64_t head = 0;  // the next item to report
  std::uint64_t tail = 0;  // the next item to hand out
  chunk open_chunk;        // files handed out and not yet offered to the threads
  const host_directory* open_directory = nullptr;  // theirs

  // The chunks offered, in order: those from `claimed` to `offered` wait for a thread. Only
  // the main thread offers; a thread claims the next one by raising `claimed`.
  std::vector<chunk> chunks;
  std::atomic<std::uint64_t> offered{0};
  std::atomic<std::uint64_t> claimed{0};
  // The listings waiting for a thread, the ones the walk needs first at the front.
  std::mutex lock;
  std::deque<std::shared_ptr<list_job>> lists;
  std::atomic<std::size_t> lists_waiting{0};
  // Raised for every offer; threads with nothing to do sleep on it.
  std::atomic<std::uint32_t> work_epoch{0};
  std::atomic<unsigned> threads_asleep{0};
  std::atomic<unsigned> threads_looking{0};  // polling for work before they sleep
  // Raised for every result; the main thread sleeps on it while it waits for one.
  std::atomic<std::uint32_t> result_epoch{0};
  std::atomic<bool> main_asleep{false};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;
  unsigned wanted_threads = 0;
  unsigned started_threads = 0;
  std::size_t thread_directories = 8;  // directories each thread keeps open
  std::atomic<bool> thread_out_of_memory{false};
  std::atomic<std::size_t> listings_spawned{0};  // offered by listings, not yet entered
  std::atomic<std::uint64_t> files_by_threads{0};
  std::atomic<std::uint64_t> listings_by_threads{0};

  examining_tools tools;  // the main thread's

  explicit pipeline(const options& o, const pipeline_bounds& b)
      : run(o), bounds(b), slots(b.items), chunks(b.items) {}
  slot& at(std::uint64_t sequence) { return slots[sequence % slots.size()]; }
};

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

std::size_t largest_head(const options& run) {
  return std::max(head_size(KIND_EXE, run), head_size(KIND_COM, run));
}

// Opens the files of `job` from its `first_file`-th on, as many as the descriptors allow;
// the index past the last one it tried.
std::size_t open_files(pipeline& p, examining_tools& tools, const chunk& job, int fd,
                       const failure& why, std::size_t first_file) {
  std::vector<std::optional<opened_file>>& opened = tools.opened;
  std::size_t n = 0;
  for (std::size_t i = 0; i < job.span; ++i) {
    work_item& item = p.at(job.first + i).item;
    if (item.kind != ITEM_FILE) continue;
    if (n++ < first_file) continue;
    const std::size_t at = n - 1;
    if (fd < 0) {
      item.result.why = why;
      continue;
    }
    opened[at] = open_for_examining(fd, item.name.c_str(), tools.buffers[at].get(),
                                    head_size(item.file, p.run), item.result.why);
    // Out of descriptors while others of the chunk are open: this one waits until they close.
    if (!opened[at] && item.result.why.cause == FAILURE_NO_DESCRIPTORS && at > first_file) {
      item.result.why = {};
      return at;
    }
  }
  return n;
}

// Examines the files of `job`: all opened first, so that their reads from the disk wait
// together, then read and classified one by one. Any thread.
void examine_chunk(pipeline& p, examining_tools& tools, const chunk& job) {
  std::vector<std::optional<opened_file>>& opened = tools.opened;
  for (auto& file : opened) file.reset();
  try {
    failure why;
    const int fd = directory_fd(tools.cache, p.at(job.first).item.directory, &why);
    std::size_t first_file = 0;
    std::size_t i = 0, n = 0;
    while (first_file < job.files) {
      const std::size_t end = open_files(p, tools, job, fd, why, first_file);
      for (; i < job.span && n < end; ++i) {
        slot& s = p.at(job.first + i);
        if (s.item.kind != ITEM_FILE) continue;
        if (opened[n]) {
          s.item.result = examine_opened(*opened[n], tools.buffers[n].get(), s.item.file,
                                         s.item.needs_program_signature, p.run);
        } else {
          s.item.result.result = verdict::FAILED;
        }
        ++n;
        s.done.store(true);
      }
      first_file = end;
    }
  } catch (const std::bad_alloc&) {
    // The run ends at the first of these, in the main thread, which may hold what this one
    // would touch to end it. A file examined is closed already.
    for (std::optional<opened_file>& file : opened) {
      if (file && file->file.handle >= 0) close_file(file->file);
    }
    for (std::size_t i = 0; i < job.span; ++i) {
      slot& s = p.at(job.first + i);
      if (s.done.load()) continue;
      s.item.result.result = verdict::NO_MEMORY;
      s.done.store(true);
    }
  }
}

void make_tools(examining_tools& tools, std::size_t count, std::size_t size) {
  tools.buffers.resize(count);
  for (auto& buffer : tools.buffers) buffer.reset(new std::uint8_t[size]);
  tools.opened.resize(count);
}

void wake_main(pipeline& p) {
  p.result_epoch.fetch_add(1);
  if (p.main_asleep.load()) p.result_epoch.notify_one();
}

void wake_threads(pipeline& p, bool all) {
  p.work_epoch.fetch_add(1);
  // A thread that is looking for work takes it: waking another costs the main thread a call.
  if (p.threads_asleep.load() == 0 || (!all && p.threads_looking.load() > 0)) return;
  if (all) {
    p.work_epoch.notify_all();
  } else {
    p.work_epoch.notify_one();
  }
}

// Claims the next chunk offered; false when none waits.
bool claim_chunk(pipeline& p, chunk& out) {
  std::uint64_t next = p.claimed.load();
  while (next < p.offered.load()) {
    if (p.claimed.compare_exchange_weak(next, next + 1)) {
      out = p.chunks[next % p.chunks.size()];
      return true;
    }
  }
  return false;
}

// Takes the listing the walk needs first; nothing when none waits.
std::shared_ptr<list_job> take_listing(pipeline& p) {
  if (p.lists_waiting.load() == 0) return nullptr;
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.lists.empty()) return nullptr;
  std::shared_ptr<list_job> job = std::move(p.lists.front());
  p.lists.pop_front();
  p.lists_waiting.store(p.lists.size());
  job->taken = true;
  return job;
}

void list_ahead(pipeline& p, directory_cache& cache, list_job& job);

// One round of a thread's work: a listing, else a chunk; false when there was none.
bool work_once(pipeline& p, examining_tools& tools) {
  if (std::shared_ptr<list_job> job = take_listing(p)) {
    list_ahead(p, tools.cache, *job);
    p.listings_by_threads.fetch_add(1, std::memory_order_relaxed);
    wake_main(p);
    return true;
  }
  chunk job;
  if (!claim_chunk(p, job)) return false;
  for (std::size_t i = 0; i < job.span; ++i) p.at(job.first + i).taken.store(true);
  examine_chunk(p, tools, job);
  p.files_by_threads.fetch_add(job.files, std::memory_order_relaxed);
  wake_main(p);
  return true;
}

void thread_main(pipeline& p) {
  prepare_examining_thread();
  examining_tools tools;
  tools.cache.most = p.thread_directories;
  try {
    make_tools(tools, p.bounds.chunk_files, largest_head(p.run));
  } catch (const std::bad_alloc&) {
    // The run ends in the main thread, which may hold what this one would touch to end it;
    // this one waits for the end with the others.
    p.thread_out_of_memory.store(true);
    wake_main(p);
    while (!p.stopping.load()) {
      const std::uint32_t epoch = p.work_epoch.load();
      if (p.stopping.load()) break;
      p.threads_asleep.fetch_add(1);
      p.work_epoch.wait(epoch);
      p.threads_asleep.fetch_sub(1);
    }
    return;
  }
  while (!p.stopping.load()) {
    if (work_once(p, tools)) continue;
    // Nothing to do: look again a while, then sleep until the next offer.
    const std::uint32_t epoch = p.work_epoch.load();
    bool found = false;
    p.threads_looking.fetch_add(1);
    for (int i = 0; i < THREAD_POLLS_BEFORE_SLEEP && !found; ++i) {
      found = p.offered.load() > p.claimed.load() || p.lists_waiting.load() > 0;
      pause_briefly();
    }
    p.threads_looking.fetch_sub(1);
    if (found || p.stopping.load()) continue;
    p.threads_asleep.fetch_add(1);
    if (p.offered.load() <= p.claimed.load() && p.lists_waiting.load() == 0 && !p.stopping.load()) {
      p.work_epoch.wait(epoch);
    }
    p.threads_asleep.fetch_sub(1);
  }
}

// Starts the threads, once, when there is work enough for them.
void start_threads(pipeline& p) {
  if (!p.threads.empty() || p.wanted_threads <= 1) return;
  reserve_descriptors(64 + 8 * static_cast<int>(p.wanted_threads));
  for (unsigned i = 0; i < p.wanted_threads; ++i) {
    try {
      p.threads.emplace_back(thread_main, std::ref(p));
      ++p.started_threads;
    } catch (const std::exception&) {
      break;  // fewer threads: the same results
    }
  }
}

void stop_threads(pipeline& p) {
  p.stopping.store(true);
  p.work_epoch.fetch_add(1);
  p.work_epoch.notify_all();
  for (std::thread& thread : p.threads) thread.join();
  p.threads.clear();
}

// Offers the files handed out since the last offer to the threads.
void offer_chunk(pipeline& p) {
  if (p.open_chunk.files == 0) return;
  // The window holds fewer chunks than slots: the one offered never overwrites one unclaimed.
  const std::uint64_t at = p.offered.load(std::memory_order_relaxed);
  p.chunks[at % p.chunks.size()] = p.open_chunk;
  p.offered.store(at + 1);
  wake_threads(p, false);
  p.open_chunk = {p.tail, 0, 0};
}

// Hands out `item`; a file joins the chunk being made.
void hand_out(pipeline& p, work_item&& item) {
  // A chunk is of one directory: it may hold the items between its files (the many names of
  // one directory a shell hands over give a few items each).
  const bool file = item.kind == ITEM_FILE;
  if (file && p.open_chunk.files > 0 && p.open_directory != item.directory.get()) offer_chunk(p);
  slot& s = p.at(p.tail);
  s.item = std::move(item);
  s.done.store(!file, std::memory_order_relaxed);
  s.taken.store(false, std::memory_order_relaxed);
  if (file) {
    if (p.open_chunk.files == 0) {
      p.open_chunk.first = p.tail;
      p.open_directory = s.item.directory.get();
    }
    ++p.open_chunk.files;
  }
  ++p.tail;
  if (p.open_chunk.files > 0) p.open_chunk.span = static_cast<std::size_t>(p.tail - p.open_chunk.first);
  if (p.open_chunk.files >= p.bounds.chunk_files) offer_chunk(p);
}

// Hands `jobs` to the threads to list, before those offered earlier, in their order.
void offer_listings(pipeline& p, const std::vector<std::shared_ptr<list_job>>& jobs) {
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.lists.insert(p.lists.begin(), jobs.begin(), jobs.end());
    p.lists_waiting.store(p.lists.size());
  }
  wake_threads(p, jobs.size() > 1);
}

// Offers the listings of the first subdirectories of `job`'s directory, just listed, as far
// as the bound of listings made ahead of the walk leaves room: the walk enters them next.
void spawn_children(pipeline& p, list_job& job) {
  std::size_t count = std::min(job.subdirectories.size(), p.bounds.listings);
  const std::size_t before = p.listings_spawned.fetch_add(count);
  const std::size_t most = p.bounds.listings * LISTINGS_AHEAD_PER_BOUND;
  if (before + count > most) {
    const std::size_t over = before + count - std::max(before, most);
    p.listings_spawned.fetch_sub(std::min(over, count));
    count -= std::min(over, count);
  }
  for (std::size_t i = 0; i < count; ++i) {
    auto child = std::make_shared<list_job>();
    child->spawned = true;
    child->directory = std::make_shared<host_directory>();
    child->directory->parent = job.directory;
    child->directory->name = job.listing.name(job.listing.entries[job.subdirectories[i]]);
    job.children.push_back(std::move(child));
  }
  if (!job.children.empty()) offer_listings(p, job.children);
}

// Lists `job`'s directory in `cache`'s descriptors; with /D, offers the first of its
// subdirectories' listings. Any thread.
void list_ahead(pipeline& p, directory_cache& cache, list_job& job) {
  try {
    const int fd = directory_fd(cache, job.directory, &job.why);
    job.opened = fd >= 0;
    if (job.opened) job.listed = list_directory(fd, job.listing, job.identity, &job.why);
    if (job.listed) {
      // Written before any other thread is handed the directory: its children are offered
      // below, and the walk takes it only once it is done.
      job.directory->identity = job.identity;
      if (p.run.recurse) {
        walk_subdirectories(job.listing, job.subdirectories);
        spawn_children(p, job);
      }
    }
  } catch (const std::bad_alloc&) {
    job.no_memory = true;
  }
  job.done.store(true);
}

// Takes `job` back when no thread has taken it yet, for the main thread to do; false otherwise.
bool take_back_listing(pipeline& p, const std::shared_ptr<list_job>& job) {
  std::lock_guard<std::mutex> hold(p.lock);
  if (job->taken) return false;
  auto found = std::find(p.lists.begin(), p.lists.end(), job);
  if (found != p.lists.end()) p.lists.erase(found);
  p.lists_waiting.store(p.lists.size());
  job->taken = true;
  return true;
}

// Takes the chunk that holds item `sequence` back when no thread has claimed it yet: it is
// then the next to claim, as chunks are claimed in the order of their items.
bool take_back_chunk(pipeline& p, std::uint64_t sequence, chunk& out) {
  std::uint64_t next = p.claimed.load();
  if (next >= p.offered.load()) return false;
  const chunk& c = p.chunks[next % p.chunks.size()];
  if (sequence < c.first || sequence >= c.first + c.span) return false;
  out = c;
  return p.claimed.compare_exchange_strong(next, next + 1);
}

// Waits until `ready` holds, polling a little first; a thread's wake_main ends the sleep.
template <typename Ready>
void wait_until(pipeline& p, Ready ready) {
  for (int i = 0; i < POLLS_BEFORE_SLEEP; ++i) {
    if (ready()) return;
    pause_briefly();
  }
  for (;;) {
    const std::uint32_t epoch = p.result_epoch.load();
    if (ready() || p.thread_out_of_memory.load()) break;
    p.main_asleep.store(true);
    if (!ready() && !p.thread_out_of_memory.load()) p.result_epoch.wait(epoch);
    p.main_asleep.store(false);
  }
  if (p.thread_out_of_memory.load()) show_no_memory_and_exit();
}

// The examined item at `sequence`: examined here when no thread has taken its chunk yet.
void wait_for_item(pipeline& p, std::uint64_t sequence) {
  slot& s = p.at(sequence);
  if (s.done.load()) return;
  if (p.open_chunk.files > 0 && sequence >= p.open_chunk.first &&
      sequence < p.open_chunk.first + p.open_chunk.span) {
    offer_chunk(p);
  }
  chunk job;
  if (!s.taken.load() && take_back_chunk(p, sequence, job)) {
    if (p.tools.buffers.empty()) make_tools(p.tools, p.bounds.chunk_files, largest_head(p.run));
    examine_chunk(p, p.tools, job);
    return;
  }
  wait_until(p, [&s] { return s.done.load(); });
}

// The listing of `job`, made here when no thread has taken it yet.
void wait_for_listing(pipeline& p, const std::shared_ptr<list_job>& job) {
  if (job->done.load()) return;
  if (take_back_listing(p, job)) {
    list_ahead(p, p.tools.cache, *job);
    return;
  }
  wait_until(p, [&job] { return job->done.load(); });
}

// --- The walk ----------------------------------------------------------------------------

struct walker {
  pipeline& p;
  const std::vector<search_target>& targets;
  std::size_t target_index = 0;
  bool target_started = false;
  std::vector<walk_frame> frames;
  bool matched = false, examined = false;  // of the target being walked
  kept_root kept;
  std::size_t files = 0;  // files handed out in the run
};

const search_target& current_target(const walker& w) { return w.targets[w.target_index]; }

// Offers the listings of the next subdirectories of `frame`, the deepest directory of the
// walk, as far as the bound ahead of it: they are the ones the walk needs first, so they go
// before every listing offered for the directories above it.
void list_ahead_of(walker& w, walk_frame& frame) {
  pipeline& p = w.p;
  const std::size_t end =
      std::min(frame.subdirectories.size(), frame.next_subdirectory + p.bounds.listings);
  std::vector<std::shared_ptr<list_job>> offered;
  for (std::size_t i = frame.next_subdirectory; i < end; ++i) {
    if (frame.jobs[i] != nullptr) continue;
    auto job = std::make_shared<list_job>();
    job->directory = std::make_shared<host_directory>();
    job->directory->parent = frame.directory;
    job->directory->name = frame.listing->name(frame.listing->entries[frame.subdirectories[i]]);
    frame.jobs[i] = job;
    offered.push_back(std::move(job));
  }
  if (offered.empty()) return;
  offer_listings(p, offered);
  start_threads(p);
}

// Starts handing out the entries of a listed directory: its heading, then its files.
void enter_directory(walker& w, std::shared_ptr<host_directory> directory, std::uint32_t depth,
                     std::shared_ptr<directory_listing> listing, const failure& why,
                     list_job* listed = nullptr) {
  work_item heading;
  heading.kind = ITEM_DIRECTORY;
  heading.directory = directory;
  heading.depth = depth;
  if (depth == 0) {
    heading.target = &current_target(w);
  } else {
    heading.name = directory->name;
  }
  hand_out(w.p, std::move(heading));
  if (listing == nullptr) {
    // A directory that cannot be listed is warned of; the target's pattern counts as met.
    if (why.cause != FAILURE_NONE) {
      work_item warning;
      warning.kind = ITEM_WARNING;
      warning.name = host_path_of(*directory, "");
      warning.why = why;
      hand_out(w.p, std::move(warning));
      w.matched = true;
    }
    return;
  }
  walk_frame frame;
  frame.directory = std::move(directory);
  frame.depth = depth;
  frame.listing = std::move(listing);
  find_matches(*frame.listing, current_target(w).pattern, FILE_SEARCH_MASK, frame.files);
  if (!frame.files.empty()) w.matched = true;
  if (w.p.run.recurse) {
    if (listed != nullptr) {
      frame.subdirectories = std::move(listed->subdirectories);
    } else {
      walk_subdirectories(*frame.listing, frame.subdirectories);
    }
    frame.jobs.resize(frame.subdirectories.size());
    if (listed != nullptr) {
      for (std::size_t i = 0; i < listed->children.size() && i < frame.jobs.size(); ++i) {
        frame.jobs[i] = std::move(listed->children[i]);
      }
    }
  }
  w.frames.push_back(std::move(frame));
  list_ahead_of(w, w.frames.back());
}

// The work item of entry `name` of a directory, when the scan examines it.
bool file_item(const options& run, std::string_view name, work_item& item) {
  item.kind = ITEM_FILE;
  item.needs_program_signature = false;
  if (ends_with_ignoring_case(name, "EXE")) {
    item.file = KIND_EXE;
  } else if (ends_with_ignoring_case(name, "COM")) {
    item.file = KIND_COM;
  } else if (run.look_in_archives && has_archive_ending(name)) {
    item.kind = ITEM_ARCHIVE;
    return true;
  } else if (run.all_names) {
    item.file = KIND_EXE;
    item.needs_program_signature = true;
  } else {
    return false;
  }
  return true;
}

// Hands out the next file of `frame`, or its end; false when its files are all out.
bool next_file(walker& w, walk_frame& frame) {
  if (frame.files_done) return false;
  const options& run = w.p.run;
  while (frame.next_file < frame.files.size()) {
    const directory_listing::entry& e = frame.listing->entries[frame.files[frame.next_file++]];
    work_item item;
    if (!file_item(run, frame.listing->name(e), item)) continue;
    w.examined = true;
    if (item.kind == ITEM_FILE && passed_over_by_kind(item.file, run)) continue;
    item.directory = frame.directory;
    item.name = frame.listing->name(e);
    if (item.kind == ITEM_FILE && ++w.files >= FILES_WORTH_THREADS) start_threads(w.p);
    hand_out(w.p, std::move(item));
    return true;
  }
  frame.files_done = true;
  work_item end;
  end.kind = ITEM_DIRECTORY_END;
  end.directory = frame.directory;
  hand_out(w.p, std::move(end));
  return true;
}

// Goes into the next subdirectory of the deepest directory, or back out of it. False when the
// walk waits for a listing that is not made yet.
bool next_subdirectory(walker& w, bool may_wait) {
  walk_frame& frame = w.frames.back();
  if (frame.next_subdirectory >= frame.subdirectories.size()) {
    w.frames.pop_back();
    return true;
  }
  list_ahead_of(w, frame);
  std::shared_ptr<list_job>& job = frame.jobs[frame.next_subdirectory];
  if (!job->done.load()) {
    if (!may_wait) return false;
    offer_chunk(w.p);
    wait_for_listing(w.p, job);
  }
  std::shared_ptr<list_job> taken = std::move(job);
  ++frame.next_subdirectory;
  if (taken->spawned) w.p.listings_spawned.fetch_sub(1);
  if (taken->no_memory) show_no_memory_and_exit();
  work_item counted;
  counted.kind = ITEM_SUBDIRECTORY;
  hand_out(w.p, std::move(counted));
  if (!taken->opened) {
    work_item warning;
    warning.kind = ITEM_WARNING;
    warning.name = host_path_of(*frame.directory, taken->directory->name);
    warning.why = taken->why;
    hand_out(w.p, std::move(warning));
    return true;
  }
  auto listing = taken->listed ? std::make_shared<directory_listing>(std::move(taken->listing))
                               : nullptr;
  enter_directory(w, taken->directory, frame.depth + 1, std::move(listing), taken->why,
                  taken.get());
  return true;
}

// Opens and lists the target's directory, or takes the one kept from the target before.
void start_target(walker& w) {
  const search_target& target = current_target(w);
  w.matched = w.examined = false;
  w.target_started = true;
  kept_root& kept = w.kept;
  if (kept.directory != nullptr && kept.prefix == target.prefix &&
      directory_unchanged(kept.host, kept.directory->identity, kept.stamp)) {
    enter_directory(w, kept.directory, 0, kept.listing, {});
    return;
  }
  kept = {};
  failure why;
  std::string host;
  const int fd = open_target_directory(target.prefix, host, &why);
  if (fd < 0) {
    work_item warning;
    warning.kind = ITEM_WARNING;
    warning.name = target.argument;
    warning.why = why;
    hand_out(w.p, std::move(warning));
    w.matched = true;  // nothing more is said of the target
    w.examined = true;
    return;
  }
  auto directory = std::make_shared<host_directory>();
  directory->name = host;
  auto listing = std::make_shared<directory_listing>();
  const change_stamp stamp = change_stamp_of(fd);
  const bool listed = list_directory(fd, *listing, directory->identity, &why);
  close_descriptor(fd);
  if (listed) kept = {target.prefix, host, directory, listing, stamp};
  enter_directory(w, directory, 0, listed ? listing : nullptr, why);
}

// Ends the target; true when an item was handed out for it.
bool end_target(walker& w) {
  const search_target& target = current_target(w);
  if (target.names_file) {
    work_item end;
    end.kind = ITEM_TARGET_END;
    end.target = &target;
    end.target_matched = w.matched;
    end.target_examined = w.examined;
    hand_out(w.p, std::move(end));
  }
  const bool handed_out = target.names_file;
  w.target_started = false;
  ++w.target_index;
  // A literal name's listing serves the next name of the same directory; anything else
  // lists anew.
  if (w.target_index < w.targets.size() && w.kept.prefix != w.targets[w.target_index].prefix) {
    w.kept = {};
  }
  return handed_out;
}

// Hands out the next work item; false when the walk is over, or (without `may_wait`) when it
// waits for a listing.
bool walk_step(walker& w, bool may_wait) {
  for (;;) {
    if (w.target_index >= w.targets.size()) return false;
    if (!w.target_started) {
      start_target(w);
      return true;
    }
    if (w.frames.empty()) {
      if (end_target(w)) return true;
      continue;
    }
    walk_frame& frame = w.frames.back();
    if (next_file(w, frame)) return true;
    if (!next_subdirectory(w, may_wait)) return false;
    return true;
  }
}



// Sets how many threads the run starts, how many files each takes at a time and how many
// directories it keeps open. Each thread holds a chunk's files, its directories and one it
// lists at once: fewer threads where they share too few descriptors, none where each would
// have too few.
void size_threads(pipeline& p, const pipeline_bounds& bounds) {
  const options& run = p.run;
  p.wanted_threads = std::min(run.jobs != 0 ? run.jobs : default_examining_threads(),
                              EXAMINING_THREADS_MAX);
  long descriptors = p.wanted_threads > 1 ? descriptors_per_thread(p.wanted_threads) : 0;
  while (p.wanted_threads > 1 && descriptors < MIN_THREAD_DESCRIPTORS) {
    p.wanted_threads /= 2;
    descriptors = p.wanted_threads > 1 ? descriptors_per_thread(p.wanted_threads) : 0;
  }
  // The heads being read stay within the budget, however many threads read them.
  p.bounds.chunk_files = std::clamp<std::size_t>(
      HEAD_BUFFER_BUDGET / largest_head(run) / std::max(p.wanted_threads, 1u), 1,
      std::max<std::size_t>(bounds.chunk_files, 1));
  if (p.wanted_threads > 1) {
    p.bounds.chunk_files =
        std::min(p.bounds.chunk_files, static_cast<std::size_t>(descriptors - 3));
    p.thread_directories = std::clamp<std::size_t>(
        static_cast<std::size_t>(descriptors) - p.bounds.chunk_files - 2, 1, 8);
  }
}

void take_figures(const pipeline& p, pipeline_figures& figures) {
  figures.threads = p.started_threads;
  figures.files_by_threads = p.files_by_threads.load();
  figures.listings_by_threads = p.listings_by_threads.load();
}

}  // namespace

std::optional<int> scan_targets(const std::vector<search_target>& targets, const options& run,
                                report_state& state, const pipeline_bounds& bounds,
                                pipeline_figures* figures, verdict_sink sink) {
  pipeline p(run, bounds);
  size_threads(p, bounds);
  walker w{.p = p, .targets = targets, .frames = {}, .kept = {}};
  report_target to{state, run};
  scan_context context{run, state, p.tools.cache,
                       sink.take != nullptr ? sink : verdict_sink{report_into, &to}};
  std::optional<int> code;
  // A step of the walk hands out a few items at most: it is taken while that many slots are free.
  constexpr std::size_t ITEMS_PER_STEP = 4;
  const std::size_t room = p.slots.size() > ITEMS_PER_STEP ? p.slots.size() - ITEMS_PER_STEP : 1;
  while (!code) {
    while (p.tail - p.head < room && walk_step(w, false)) {
    }
    offer_chunk(p);
    if (p.head == p.tail) {
      if (w.target_index >= targets.size()) break;
      walk_step(w, true);
      continue;
    }
    slot& s = p.at(p.head);
    if (s.item.kind == ITEM_FILE) wait_for_item(p, p.head);
    if (p.thread_out_of_memory.load()) show_no_memory_and_exit();
    if (figures != nullptr && figures->before_report) {
      take_figures(p, *figures);
      figures->before_report(p.head, *figures);
    }
    code = report_item(context, s.item);
    s.item = {};
    ++p.head;
  }
  stop_threads(p);
  if (figures != nullptr) take_figures(p, *figures);
  return code;
}
