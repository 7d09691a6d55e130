// The pipeline of the scan. The main thread walks and reports; up to --jobs threads list the
// directories the walk will enter and examine the files it handed out, each in descriptors of
// its own. Everything with an order or a side effect stays on the main thread.
#include "search/scan_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "messages/fatal.h"
#include "platform/host_directory.h"
#include "report/examine.h"
#include "search/archive_names.h"
#include "search/directory_scan.h"
#include "search/work_item.h"

namespace {

// Files handed out for one target without /D below which no thread starts: waking one costs
// more than reading them.
constexpr std::size_t FILES_WORTH_THREADS = 8;
// The buffers of the heads being read, all threads together.
constexpr std::size_t HEAD_BUFFER_BUDGET = std::size_t{2} << 20;
// How often the main thread looks for a result before it sleeps.
constexpr int POLLS_BEFORE_SLEEP = 256;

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
  std::atomic<bool> done{false};
};

// Consecutive files of one directory, taken by one thread.
struct chunk {
  std::uint64_t first = 0;
  std::size_t count = 0;
};

struct slot {
  work_item item;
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

struct pipeline {
  const options& run;
  pipeline_bounds bounds;
  std::vector<slot> slots;
  std::uint64_t head = 0;  // the next item to report
  std::uint64_t tail = 0;  // the next item to hand out
  chunk open_chunk;        // files handed out and not yet offered to the threads
  std::size_t listings_in_flight = 0;

  std::mutex lock;
  std::condition_variable work_ready;   // for the threads
  std::condition_variable result_ready; // for the main thread
  std::deque<chunk> chunks;
  std::deque<std::shared_ptr<list_job>> lists;
  bool stopping = false;
  bool main_waits = false;
  std::vector<std::thread> threads;
  unsigned wanted_threads = 0;
  unsigned started_threads = 0;
  std::atomic<bool> thread_out_of_memory{false};
  std::atomic<std::uint64_t> files_by_threads{0};
  std::atomic<std::uint64_t> listings_by_threads{0};

  directory_cache cache;  // the main thread's
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;  // the main thread's

  explicit pipeline(const options& o, const pipeline_bounds& b) : run(o), bounds(b), slots(b.items) {}
  slot& at(std::uint64_t sequence) { return slots[sequence % slots.size()]; }
};

std::size_t largest_head(const options& run) {
  return std::max(head_size(KIND_EXE, run), head_size(KIND_COM, run));
}

// Lists `job`'s directory in `cache`'s descriptors. Any thread.
void list_ahead(directory_cache& cache, list_job& job) {
  try {
    const int fd = directory_fd(cache, job.directory, &job.why);
    job.opened = fd >= 0;
    if (job.opened) job.listed = list_directory(fd, job.listing, job.identity, &job.why);
  } catch (const std::bad_alloc&) {
    job.no_memory = true;
  }
  job.done.store(true, std::memory_order_release);
}

// Examines the files of `job`: all opened first, so that their reads from the disk wait
// together, then read and classified one by one. Any thread.
void examine_chunk(pipeline& p, directory_cache& cache,
                   std::vector<std::unique_ptr<std::uint8_t[]>>& buffers, const chunk& job) {
  std::vector<std::optional<opened_file>> opened(job.count);
  std::size_t i = 0;
  try {
    const work_item& first = p.at(job.first).item;
    failure why;
    const int fd = directory_fd(cache, first.directory, &why);
    for (; i < job.count; ++i) {
      work_item& item = p.at(job.first + i).item;
      if (fd < 0) {
        item.result.why = why;
        continue;
      }
      const std::size_t head = head_size(item.file, p.run);
      opened[i] = open_for_examining(fd, item.name.c_str(), buffers[i].get(), head, item.result.why);
    }
    for (i = 0; i < job.count; ++i) {
      work_item& item = p.at(job.first + i).item;
      if (opened[i]) {
        item.result = examine_opened(*opened[i], buffers[i].get(), item.file,
                                     item.needs_program_signature, p.run);
      } else {
        item.result.result = verdict::FAILED;
      }
      p.at(job.first + i).done.store(true, std::memory_order_release);
    }
  } catch (const std::bad_alloc&) {
    // The run ends at the first of these, in the main thread, which may hold what this one
    // would touch to end it.
    for (std::size_t j = 0; j < job.count; ++j) {
      if (j >= i && opened[j]) close_file(opened[j]->file);
      slot& s = p.at(job.first + j);
      if (s.done.load(std::memory_order_relaxed)) continue;
      s.item.result.result = verdict::NO_MEMORY;
      s.done.store(true, std::memory_order_release);
    }
  }
}

std::vector<std::unique_ptr<std::uint8_t[]>> make_buffers(std::size_t count, std::size_t size) {
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(count);
  for (auto& buffer : buffers) buffer.reset(new std::uint8_t[size]);
  return buffers;
}

void wake_main(pipeline& p) {
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.main_waits) p.result_ready.notify_one();
}

void thread_main(pipeline& p) {
  prepare_examining_thread();
  directory_cache cache;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
  try {
    buffers = make_buffers(p.bounds.chunk_files, largest_head(p.run));
  } catch (const std::bad_alloc&) {
    // The run ends in the main thread, which may hold what this one would touch to end it.
    p.thread_out_of_memory.store(true);
    wake_main(p);
    return;
  }
  std::unique_lock<std::mutex> hold(p.lock);
  while (!p.stopping) {
    if (!p.lists.empty()) {
      std::shared_ptr<list_job> job = std::move(p.lists.front());
      p.lists.pop_front();
      job->taken = true;
      hold.unlock();
      list_ahead(cache, *job);
      p.listings_by_threads.fetch_add(1, std::memory_order_relaxed);
      job.reset();
      wake_main(p);
      hold.lock();
    } else if (!p.chunks.empty()) {
      const chunk job = p.chunks.front();
      p.chunks.pop_front();
      hold.unlock();
      examine_chunk(p, cache, buffers, job);
      p.files_by_threads.fetch_add(job.count, std::memory_order_relaxed);
      wake_main(p);
      hold.lock();
    } else {
      p.work_ready.wait(hold);
    }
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
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.stopping = true;
  }
  p.work_ready.notify_all();
  for (std::thread& thread : p.threads) thread.join();
  p.threads.clear();
}

// Offers the files handed out since the last offer to the threads.
void offer_chunk(pipeline& p) {
  if (p.open_chunk.count == 0) return;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.chunks.push_back(p.open_chunk);
  }
  if (!p.threads.empty()) p.work_ready.notify_one();
  p.open_chunk = {p.tail, 0};
}

// Hands out `item`; a file joins the chunk being made.
void hand_out(pipeline& p, work_item&& item) {
  const bool file = item.kind == ITEM_FILE;
  if (!file || (p.open_chunk.count > 0 &&
                p.at(p.open_chunk.first).item.directory != item.directory)) {
    offer_chunk(p);
  }
  slot& s = p.at(p.tail);
  s.item = std::move(item);
  s.done.store(!file, std::memory_order_relaxed);
  if (file) {
    if (p.open_chunk.count == 0) p.open_chunk.first = p.tail;
    ++p.open_chunk.count;
  }
  ++p.tail;
  if (p.open_chunk.count >= p.bounds.chunk_files) offer_chunk(p);
}

// Hands `job` to the threads to list.
void offer_listing(pipeline& p, const std::shared_ptr<list_job>& job) {
  ++p.listings_in_flight;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.lists.push_back(job);
  }
  if (!p.threads.empty()) p.work_ready.notify_one();
}

// Takes `job` back when no thread has taken it yet, for the main thread to do; false otherwise.
bool take_back_listing(pipeline& p, const std::shared_ptr<list_job>& job) {
  std::lock_guard<std::mutex> hold(p.lock);
  if (job->taken) return false;
  auto found = std::find(p.lists.begin(), p.lists.end(), job);
  if (found != p.lists.end()) p.lists.erase(found);
  job->taken = true;
  return true;
}

// Takes the chunk that starts at `first` back when no thread has taken it yet.
bool take_back_chunk(pipeline& p, std::uint64_t first, chunk& out) {
  std::lock_guard<std::mutex> hold(p.lock);
  auto found = std::find_if(p.chunks.begin(), p.chunks.end(),
                            [first](const chunk& c) { return c.first == first; });
  if (found == p.chunks.end()) return false;
  out = *found;
  p.chunks.erase(found);
  return true;
}

// Waits until `ready` holds, polling a little first; a thread's wake_main ends the sleep.
template <typename Ready>
void wait_until(pipeline& p, Ready ready) {
  for (int i = 0; i < POLLS_BEFORE_SLEEP; ++i) {
    if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::unique_lock<std::mutex> hold(p.lock);
  p.main_waits = true;
  p.result_ready.wait(hold, [&] { return ready() || p.thread_out_of_memory.load(); });
  p.main_waits = false;
  if (p.thread_out_of_memory.load()) show_no_memory_and_exit();
}

// The examined item at `sequence`: examined here when no thread has taken its chunk yet.
void wait_for_item(pipeline& p, std::uint64_t sequence) {
  slot& s = p.at(sequence);
  if (s.done.load(std::memory_order_acquire)) return;
  if (sequence >= p.open_chunk.first && p.open_chunk.count > 0 &&
      sequence < p.open_chunk.first + p.open_chunk.count) {
    offer_chunk(p);
  }
  chunk job;
  if (take_back_chunk(p, sequence, job)) {
    if (p.buffers.empty()) p.buffers = make_buffers(p.bounds.chunk_files, largest_head(p.run));
    examine_chunk(p, p.cache, p.buffers, job);
    return;
  }
  wait_until(p, [&s] { return s.done.load(std::memory_order_acquire); });
}

// The listing of `job`, made here when no thread has taken it yet.
void wait_for_listing(pipeline& p, const std::shared_ptr<list_job>& job) {
  if (job->done.load(std::memory_order_acquire)) return;
  if (take_back_listing(p, job)) {
    list_ahead(p.cache, *job);
    return;
  }
  wait_until(p, [&job] { return job->done.load(std::memory_order_acquire); });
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
  std::size_t target_files = 0;  // files handed out for the target
};

const search_target& current_target(const walker& w) { return w.targets[w.target_index]; }

// Offers the listings of the next subdirectories of `frame` while the bound leaves room.
void list_ahead_of(walker& w, walk_frame& frame) {
  pipeline& p = w.p;
  for (std::size_t i = frame.next_subdirectory; i < frame.subdirectories.size(); ++i) {
    if (frame.jobs[i] != nullptr) continue;
    if (p.listings_in_flight >= p.bounds.listings) return;
    auto job = std::make_shared<list_job>();
    job->directory = std::make_shared<host_directory>();
    job->directory->parent = frame.directory;
    job->directory->name = frame.listing->name(frame.listing->entries[frame.subdirectories[i]]);
    frame.jobs[i] = job;
    offer_listing(p, job);
    if (p.run.recurse) start_threads(p);
  }
}

// Starts handing out the entries of a listed directory: its heading, then its files.
void enter_directory(walker& w, std::shared_ptr<host_directory> directory, std::uint32_t depth,
                     std::shared_ptr<directory_listing> listing, const failure& why) {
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
    walk_subdirectories(*frame.listing, frame.subdirectories);
    frame.jobs.resize(frame.subdirectories.size());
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
    if (item.kind == ITEM_FILE && ++w.target_files >= FILES_WORTH_THREADS) start_threads(w.p);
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
  if (job == nullptr) {
    // Past the bound: listed now, as the walk needs it.
    job = std::make_shared<list_job>();
    job->directory = std::make_shared<host_directory>();
    job->directory->parent = frame.directory;
    job->directory->name = frame.listing->name(frame.listing->entries[frame.subdirectories[frame.next_subdirectory]]);
    job->taken = true;
    ++w.p.listings_in_flight;
    list_ahead(w.p.cache, *job);
  }
  if (!job->done.load(std::memory_order_acquire)) {
    if (!may_wait) return false;
    offer_chunk(w.p);
    wait_for_listing(w.p, job);
  }
  std::shared_ptr<list_job> taken = std::move(job);
  ++frame.next_subdirectory;
  --w.p.listings_in_flight;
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
  taken->directory->identity = taken->identity;
  auto listing = taken->listed ? std::make_shared<directory_listing>(std::move(taken->listing))
                               : nullptr;
  enter_directory(w, taken->directory, frame.depth + 1, std::move(listing), taken->why);
  return true;
}

// Opens and lists the target's directory, or takes the one kept from the target before.
void start_target(walker& w) {
  const search_target& target = current_target(w);
  w.matched = w.examined = false;
  w.target_files = 0;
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

}  // namespace

std::optional<int> scan_targets(const std::vector<search_target>& targets, const options& run,
                                report_state& state, const pipeline_bounds& bounds,
                                pipeline_figures* figures) {
  pipeline p(run, bounds);
  p.wanted_threads = std::min(run.jobs != 0 ? run.jobs : default_examining_threads(),
                              EXAMINING_THREADS_MAX);
  // The heads being read stay within the budget, however many threads read them.
  p.bounds.chunk_files = std::clamp<std::size_t>(
      HEAD_BUFFER_BUDGET / largest_head(run) / std::max(p.wanted_threads, 1u), 1,
      std::max<std::size_t>(bounds.chunk_files, 1));
  walker w{.p = p, .targets = targets, .frames = {}, .kept = {}};
  scan_context context{run, state, p.cache};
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
      figures->threads = p.started_threads;
      figures->files_by_threads = p.files_by_threads.load();
      figures->listings_by_threads = p.listings_by_threads.load();
      figures->before_report(p.head, *figures);
    }
    code = report_item(context, s.item);
    s.item = {};
    ++p.head;
  }
  stop_threads(p);
  if (figures != nullptr) {
    figures->threads = p.started_threads;
    figures->files_by_threads = p.files_by_threads.load();
    figures->listings_by_threads = p.listings_by_threads.load();
  }
  return code;
}
