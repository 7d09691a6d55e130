// The window between the walk, the threads that examine files and the report stage: the
// work items handed out and not yet reported, the chunks of files and the listings the
// threads take, and the threads themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host_directory.h"
#include "report/run_options.h"
#include "search/work_item.h"

// Bounds of what is in flight between the walk and the report stage; never of what was seen.
struct pipeline_bounds {
  std::size_t items = 4096;        // work items handed out and not yet reported
  std::size_t listings = 16;       // subdirectories listed ahead of the walk in its deepest directory
  std::size_t chunk_files = 16;    // files one thread takes at a time, the most
};

// What the examining threads did, for tests.
struct pipeline_figures {
  unsigned threads = 0;                // started
  std::uint64_t files_by_threads = 0;  // files examined by them rather than by the report stage
  std::uint64_t listings_by_threads = 0;
  std::uint64_t files_taken_over = 0;  // by the report stage from a thread that had not finished
  // Called on the main thread before item `number` is reported, with the figures so far.
  std::function<void(std::uint64_t number, const pipeline_figures& so_far)> before_report;
  // Called in a thread as it begins to examine the file of item `number`.
  std::function<void(std::uint64_t number)> thread_examines;
};

// Files handed out below which no thread starts (without /D): waking one costs more than
// reading them.
inline constexpr std::size_t FILES_WORTH_THREADS = 8;
// The buffers of the heads being read, all threads together.
inline constexpr std::size_t HEAD_BUFFER_BUDGET = std::size_t{2} << 20;
// Descriptors below which a thread is not worth starting: a directory, a file, a listing's.
inline constexpr long MIN_THREAD_DESCRIPTORS = 4;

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

// Who has the file of a slot: the first examiner to publish its verdict makes it done.
enum slot_state : std::uint8_t {
  SLOT_FREE,        // no one examines it yet
  SLOT_EXAMINING,   // a thread examines it; the report stage may examine it too
  SLOT_PUBLISHING,  // one examiner's verdict is being written; the others' are dropped
};

struct slot {
  work_item item;
  std::atomic<bool> taken{false};  // a thread has taken its chunk: nothing to take back
  std::atomic<std::uint8_t> state{SLOT_FREE};
  std::atomic<bool> held{false};   // offered in a chunk whose examiner may still read it
  std::atomic<bool> done{false};
};

// What one thread examines files with: its directories, the buffers of a chunk's heads, and
// the chunk's files while they are open. Made before it takes work, so that examining
// allocates little.
struct examining_tools {
  directory_cache cache;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
  std::vector<std::optional<opened_file>> opened;
  std::vector<failure> failed;  // why a file of the chunk could not be opened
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
  std::atomic<unsigned> threads_started{0};
  std::atomic<unsigned> threads_asleep{0};
  std::atomic<unsigned> threads_looking{0};  // polling for work before they sleep
  // Raised for every result; the main thread sleeps on it while it waits for one.
  std::atomic<std::uint32_t> result_epoch{0};
  std::atomic<bool> main_asleep{false};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;
  unsigned wanted_threads = 0;
  // Threads the run may grow to while the heads come from the disk rather than the cache.
  unsigned threads_for_the_disk = 0;
  std::atomic<std::uint64_t> heads_from_disk{0};
  bool threads_begun = false;
  bool no_more_threads = false;  // a thread could not start
  std::size_t thread_directories = 8;  // directories each thread keeps open
  std::atomic<bool> thread_out_of_memory{false};
  std::atomic<std::size_t> listings_spawned{0};  // offered by listings, not yet entered
  std::atomic<std::uint64_t> files_by_threads{0};
  std::atomic<std::uint64_t> listings_by_threads{0};
  std::uint64_t files_taken_over = 0;  // on the main thread
  const pipeline_figures* figures = nullptr;  // for tests

  examining_tools tools;  // the main thread's

  explicit pipeline(const options& o, const pipeline_bounds& b)
      : run(o), bounds(b), slots(b.items), chunks(b.items) {}
  slot& at(std::uint64_t sequence) { return slots[sequence % slots.size()]; }
};

// The larger head of the two kinds in this run.
std::size_t largest_head(const options& run);
// The listing of the subdirectory `name` of `parent`, to be made.
std::shared_ptr<list_job> new_listing(const std::shared_ptr<host_directory>& parent,
                                      std::string_view name);
// Starts the first threads, once, when there is work enough for them.
void start_threads(pipeline& p);
// Starts one more thread, up to --jobs, while work waits that the threads started do not take.
// On the main thread.
void grow_threads(pipeline& p);
// Stops the threads and waits for them.
void stop_threads(pipeline& p);
// Offers the files handed out since the last offer to the threads.
void offer_chunk(pipeline& p);
// True when one of the `count` slots from the window's tail is still held by a thread.
bool slots_held(pipeline& p, std::size_t count);
// Hands out `item` at the window's tail; a file joins the chunk being made; waits while a
// thread still holds its slot.
void hand_out(pipeline& p, work_item&& item);
// Hands `jobs` to the threads to list, before those offered earlier, in their order.
void offer_listings(pipeline& p, const std::vector<std::shared_ptr<list_job>>& jobs);
// Waits for the item at `sequence` to be examined; examines its chunk here when no thread
// has taken it yet, and the file itself when the thread that took it has not begun it soon.
// Ends the run when a thread ran out of memory.
void wait_for_item(pipeline& p, std::uint64_t sequence);
// Waits for the listing of `job`; makes it here when no thread has taken it yet.
void wait_for_listing(pipeline& p, const std::shared_ptr<list_job>& job);
