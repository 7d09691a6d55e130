// The window of the scan: threads that list directories and examine chunks of files, each in
// descriptors of its own, and the waits of the main thread for their results.
#include "search/work_window.h"

#include <algorithm>
#include <new>

#include "dos/directory_listing.h"
#include "report/examine.h"
#include "report/fatal.h"
#include "report/file_report.h"

namespace {

// The listings made ahead of the walk by the listings of their parents, at most, in bounds.
constexpr std::size_t LISTINGS_AHEAD_PER_BOUND = 16;
// How often a thread with nothing to do looks for work before it sleeps: a few microseconds;
// longer only takes processor time from the threads that work.
constexpr int THREAD_POLLS_BEFORE_SLEEP = 1024;
// Threads started with the first work; more start while work waits that those started do not
// take, up to --jobs, so that a run of little work starts few.
constexpr unsigned FIRST_THREADS = 2;
// Chunks and listings waiting from which one more thread starts.
constexpr std::uint64_t WORK_WAITING_FOR_A_WAKE = 2;
// Heads read from the disk from which the run may start more threads than processors.
constexpr std::uint64_t HEADS_FROM_DISK_TO_GROW = 64;
// How often the main thread looks for a result before it examines the file itself, when the
// thread that took it has not begun it: about as long as examining it takes. A thread the
// host has set aside for a while then holds up nothing but its own files.
constexpr int POLLS_BEFORE_TAKING_OVER = 256;
// How often the main thread looks for a result before it sleeps.
constexpr int POLLS_BEFORE_SLEEP = 1024;

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Opens the files of `job` from its `first_file`-th on, as many as the descriptors allow;
// the index past the last one it tried.
std::size_t open_files(pipeline& p, examining_tools& tools, const chunk& job, int fd,
                       const failure& why, std::size_t first_file) {
  std::vector<std::optional<opened_file>>& opened = tools.opened;
  std::size_t n = 0;
  // Not past the chunk's last file: the report stage may have taken the items after it.
  for (std::size_t i = 0; i < job.span && n < job.files; ++i) {
    const slot& s = p.at(job.first + i);
    if (s.item.kind != ITEM_FILE) continue;
    if (n++ < first_file) continue;
    const std::size_t at = n - 1;
    tools.failed[at] = why;
    // Taken over by the report stage: not opened here.
    if (fd < 0 || s.state.load() != SLOT_FREE) continue;
    opened[at] = open_for_examining(fd, s.item.name.c_str(), tools.buffers[at].get(),
                                    head_size(s.item.file, p.run), tools.failed[at]);
    if (opened[at] && !opened[at]->head_complete) {
      p.heads_from_disk.fetch_add(1, std::memory_order_relaxed);
    }
    // Out of descriptors while others of the chunk are open: this one waits until they close.
    if (!opened[at] && tools.failed[at].cause == FAILURE_NO_DESCRIPTORS && at > first_file) {
      return at;
    }
  }
  return n;
}

// Makes `result` the verdict of `s` when no other examiner did so first since `s` was in
// state `from`; false when one did, and `result` is dropped.
bool publish(slot& s, std::uint8_t from, verdict&& result) {
  if (!s.state.compare_exchange_strong(from, SLOT_PUBLISHING)) return false;
  s.item.result = std::move(result);
  s.done.store(true);
  return true;
}

// The verdict of the file opened as `opened`, or of the failure to open it; the file is closed.
verdict examine_or_fail(std::optional<opened_file>& opened, std::uint8_t* buffer,
                        const work_item& item, const failure& why, const options& run) {
  verdict result;
  if (opened) {
    result = examine_opened(*opened, buffer, item.file, item.needs_program_signature, run);
    opened.reset();
    make_record_text(run, {.kind = item.file, .name = item.name, .directory = item.directory.get()},
                     result);
  } else {
    result.why = why;
    result.result = verdict::FAILED;
  }
  return result;
}

// Examines the files of `job`: all opened first, so that their reads from the disk wait
// together, then read and classified one by one, each once claimed. Any thread; the number of
// files it examined.
std::size_t examine_chunk(pipeline& p, examining_tools& tools, const chunk& job) {
  std::vector<std::optional<opened_file>>& opened = tools.opened;
  for (auto& file : opened) file.reset();
  slot* examining = nullptr;  // claimed here, not done yet
  std::size_t examined = 0;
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
        const std::size_t at = n++;
        std::uint8_t state = SLOT_FREE;
        // The report stage took the file over: it is examined there.
        if (!s.state.compare_exchange_strong(state, SLOT_EXAMINING)) {
          if (opened[at]) close_file(opened[at]->file);
          opened[at].reset();
          continue;
        }
        examining = &s;
        // The hook is the threads' own: the main thread examines a chunk it took back too.
        if (&tools != &p.tools && p.figures != nullptr && p.figures->thread_examines) {
          p.figures->thread_examines(job.first + i);
        }
        verdict result = examine_or_fail(opened[at], tools.buffers[at].get(), s.item,
                                         tools.failed[at], p.run);
        examining = nullptr;
        if (publish(s, SLOT_EXAMINING, std::move(result))) ++examined;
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
      verdict result;
      result.result = verdict::NO_MEMORY;
      publish(s, &s == examining ? SLOT_EXAMINING : SLOT_FREE, std::move(result));
    }
  }
  return examined;
}

// Lets the main thread hand out the slots of `job` again: nothing here reads them any more.
void release_chunk(pipeline& p, const chunk& job) {
  for (std::size_t i = 0; i < job.span; ++i) p.at(job.first + i).held.store(false);
}

void make_tools(examining_tools& tools, std::size_t count, std::size_t size) {
  tools.buffers.resize(count);
  for (auto& buffer : tools.buffers) buffer.reset(new std::uint8_t[size]);
  tools.opened.resize(count);
  tools.failed.resize(count);
}

// Work offered that no thread has taken yet: chunks and listings.
std::uint64_t work_waiting(const pipeline& p) {
  return p.offered.load() - p.claimed.load() + p.lists_waiting.load();
}

void wake_main(pipeline& p) {
  p.result_epoch.fetch_add(1);
  if (p.main_asleep.load()) p.result_epoch.notify_one();
}

// Wakes sleeping threads while more work waits than the threads looking for it will take:
// one, or all where the work would keep them all busy. Threads busy with a chunk are not
// counted: they would leave the work waiting.
void wake_for_work(pipeline& p) {
  const unsigned asleep = p.threads_asleep.load();
  if (asleep == 0) return;
  const std::uint64_t waiting = work_waiting(p);
  const unsigned looking = p.threads_looking.load();
  if (waiting <= looking) return;
  if (waiting - looking >= asleep) {
    p.work_epoch.notify_all();
  } else {
    p.work_epoch.notify_one();
  }
}

// On the main thread, for work just offered: a wake only where every thread sleeps. A thread
// awake passes the wake on when it takes its next work, and the main thread, which sets the
// pace, seldom pays for one (a wake costs it more than examining a file).
void wake_threads(pipeline& p) {
  p.work_epoch.fetch_add(1);
  if (p.threads_asleep.load() < p.threads_started.load()) return;
  wake_for_work(p);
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
    wake_for_work(p);  // a thread that took work passes the wake on
    list_ahead(p, tools.cache, *job);
    p.listings_by_threads.fetch_add(1, std::memory_order_relaxed);
    wake_main(p);
    return true;
  }
  chunk job;
  if (!claim_chunk(p, job)) return false;
  wake_for_work(p);  // a thread that took work passes the wake on
  for (std::size_t i = 0; i < job.span; ++i) p.at(job.first + i).taken.store(true);
  const std::size_t examined = examine_chunk(p, tools, job);
  release_chunk(p, job);
  p.files_by_threads.fetch_add(examined, std::memory_order_relaxed);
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
    auto child = new_listing(job.directory, job.listing.name(job.listing.entries[job.subdirectories[i]]));
    child->spawned = true;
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

// The verdict of the file of `item`, examined on the main thread.
verdict examine_here(pipeline& p, const work_item& item) {
  examining_tools& tools = p.tools;
  failure why;
  std::optional<opened_file>& opened = tools.opened[0];
  const int fd = directory_fd(tools.cache, item.directory, &why);
  if (fd >= 0) {
    opened = open_for_examining(fd, item.name.c_str(), tools.buffers[0].get(),
                                head_size(item.file, p.run), why);
  }
  return examine_or_fail(opened, tools.buffers[0].get(), item, why, p.run);
}

// Starts one more thread; where none can start, the run goes on with those it has.
void start_one_thread(pipeline& p) {
  try {
    p.threads.emplace_back(thread_main, std::ref(p));
    p.threads_started.fetch_add(1);
  } catch (const std::exception&) {
    p.no_more_threads = true;
  }
}

}  // namespace

std::shared_ptr<list_job> new_listing(const std::shared_ptr<host_directory>& parent,
                                      std::string_view name) {
  auto job = std::make_shared<list_job>();
  job->directory = std::make_shared<host_directory>();
  job->directory->parent = parent;
  job->directory->name = name;
  return job;
}

std::size_t largest_head(const options& run) {
  return std::max(head_size(KIND_EXE, run), head_size(KIND_COM, run));
}

// Starts the threads, once, when there is work enough for them.
void start_threads(pipeline& p) {
  if (p.threads_begun || p.wanted_threads <= 1) return;
  p.threads_begun = true;
  reserve_descriptors(64 + 8 * static_cast<int>(p.threads_for_the_disk));
  for (unsigned i = 0; i < std::min(p.wanted_threads, FIRST_THREADS); ++i) start_one_thread(p);
}

// True when most heads come from the disk: a thread then waits for it more than it works.
bool reading_from_disk(const pipeline& p) {
  const std::uint64_t from_disk = p.heads_from_disk.load(std::memory_order_relaxed);
  return from_disk >= HEADS_FROM_DISK_TO_GROW &&
         from_disk * 2 > p.files_by_threads.load(std::memory_order_relaxed);
}

void grow_threads(pipeline& p) {
  if (!p.threads_begun || p.no_more_threads) return;
  const unsigned started = p.threads_started.load();
  if (started >= p.wanted_threads &&
      (started >= p.threads_for_the_disk || !reading_from_disk(p))) {
    return;
  }
  if (p.threads_asleep.load() > 0 || work_waiting(p) < WORK_WAITING_FOR_A_WAKE) return;
  start_one_thread(p);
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
  for (std::size_t i = 0; i < p.open_chunk.span; ++i) p.at(p.open_chunk.first + i).held.store(true);
  p.chunks[at % p.chunks.size()] = p.open_chunk;
  p.offered.store(at + 1);
  wake_threads(p);
  grow_threads(p);
  p.open_chunk = {p.tail, 0, 0};
}

bool slots_held(pipeline& p, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (p.at(p.tail + i).held.load()) return true;
  }
  return false;
}

// Hands out `item`; a file joins the chunk being made.
void hand_out(pipeline& p, work_item&& item) {
  // A chunk is of one directory: it may hold the items between its files (the many names of
  // one directory a shell hands over give a few items each).
  const bool file = item.kind == ITEM_FILE;
  if (file && p.open_chunk.files > 0 && p.open_directory != item.directory.get()) offer_chunk(p);
  slot& s = p.at(p.tail);
  // A thread the host set aside may still read the slot, its files taken over by the report
  // stage: it lets go soon after it runs again.
  while (s.held.load()) std::this_thread::yield();
  s.item = std::move(item);
  s.done.store(!file, std::memory_order_relaxed);
  s.taken.store(false, std::memory_order_relaxed);
  s.state.store(SLOT_FREE, std::memory_order_relaxed);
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
  wake_threads(p);
}

// The examined item at `sequence`: examined here when no thread has taken its chunk yet.
void wait_for_item(pipeline& p, std::uint64_t sequence) {
  slot& s = p.at(sequence);
  if (s.done.load()) return;
  if (p.open_chunk.files > 0 && sequence >= p.open_chunk.first &&
      sequence < p.open_chunk.first + p.open_chunk.span) {
    offer_chunk(p);
  }
  // The window may be full of files the threads wait on the disk for: no offer would grow them.
  grow_threads(p);
  if (p.tools.buffers.empty()) make_tools(p.tools, p.bounds.chunk_files, largest_head(p.run));
  chunk job;
  if (!s.taken.load() && take_back_chunk(p, sequence, job)) {
    examine_chunk(p, p.tools, job);
    release_chunk(p, job);
    return;
  }
  for (int i = 0; i < POLLS_BEFORE_TAKING_OVER; ++i) {
    if (s.done.load()) return;
    pause_briefly();
  }
  // The thread's verdict would be the same: the first one made is kept.
  verdict result = examine_here(p, s.item);
  for (std::uint8_t state = s.state.load(); state != SLOT_PUBLISHING; state = s.state.load()) {
    if (publish(s, state, std::move(result))) {
      ++p.files_taken_over;
      return;
    }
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
