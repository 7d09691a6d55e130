// The scan: the walk on the main thread hands out work items in the order of the output into
// the window, whose threads examine the files, and the report stage takes them in order.
// Everything with an order or a side effect stays on the main thread.
#include "search/scan_pipeline.h"

#include <algorithm>

#include "dos/dos_path.h"
#include "dos/dos_text.h"
#include "platform/host_directory.h"
#include "report/examine.h"
#include "report/fatal.h"
#include "search/archive_names.h"
#include "search/directory_scan.h"
#include "search/work_item.h"

namespace {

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
  std::shared_ptr<host_directory> directory;
  std::shared_ptr<directory_listing> listing;
};

struct walker {
  pipeline& p;
  const std::vector<search_target>& targets;
  std::size_t target_index = 0;
  bool target_started = false;
  std::vector<walk_frame> frames;
  bool matched = false, examined = false;  // of the target being walked
  kept_root kept;
  std::size_t files = 0;  // files handed out in the run
  std::vector<std::uint32_t> spare_files{};  // of the frame left last, for the next one
};

const search_target& current_target(const walker& w) { return w.targets[w.target_index]; }

// True when consecutive targets of one directory (a shell's many names of it) each need the
// directory's end and heading. Without /D and archives those do nothing between them (the
// heading is the same, there are no archives to look into), so they are not handed out.
bool targets_need_directory_items(const options& run) {
  return run.recurse || run.look_in_archives;
}

// True when `next`, the target after the current one, goes on in the current one's directory
// with nothing in between, its listing kept, and needs no directory items of its own.
bool shares_directory_items(const walker& w, const search_target& next) {
  return !targets_need_directory_items(w.p.run) && w.kept.directory != nullptr &&
         w.kept.prefix == current_target(w).prefix && next.prefix == current_target(w).prefix;
}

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
    auto job = new_listing(frame.directory,
                           frame.listing->name(frame.listing->entries[frame.subdirectories[i]]));
    frame.jobs[i] = job;
    offered.push_back(std::move(job));
  }
  if (offered.empty()) return;
  offer_listings(p, offered);
  start_threads(p);
  grow_threads(p);
}

// Starts handing out the entries of a listed directory: its heading, then its files.
void enter_directory(walker& w, std::shared_ptr<host_directory> directory, std::uint32_t depth,
                     std::shared_ptr<directory_listing> listing, const failure& why,
                     list_job* listed = nullptr, bool heading_item = true) {
  if (heading_item) {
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
  }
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
  frame.files = std::move(w.spare_files);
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
  if (w.frames.size() == 1 && w.target_index + 1 < w.targets.size() &&
      shares_directory_items(w, w.targets[w.target_index + 1])) {
    return true;
  }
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
    w.spare_files = std::move(frame.files);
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
  // A run of targets of one directory (a shell's expansion of *.EXE) is one search of it: the
  // listing of the first serves those that follow it.
  if (kept.directory != nullptr && kept.prefix == target.prefix) {
    // The target before ended in this directory: its end and this heading go together.
    enter_directory(w, kept.directory, 0, kept.listing, {}, nullptr,
                    targets_need_directory_items(w.p.run));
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
  const bool listed = list_target_directory(fd, *listing, directory->identity, &why);
  close_descriptor(fd);
  if (listed) kept = {target.prefix, directory, listing};
  enter_directory(w, directory, 0, listed ? listing : nullptr, why);
}

// Ends the target, with an item of its own when its warnings may have something to say.
void end_target(walker& w) {
  const search_target& target = current_target(w);
  // A named file that was found and examined has nothing more said of it.
  if (target.names_file && !(w.matched && w.examined)) {
    work_item end;
    end.kind = ITEM_TARGET_END;
    end.target = &target;
    end.target_matched = w.matched;
    end.target_examined = w.examined;
    hand_out(w.p, std::move(end));
  }
  w.target_started = false;
  ++w.target_index;
  // A literal name's listing serves the next name of the same directory; anything else
  // lists anew.
  if (w.target_index < w.targets.size() && w.kept.prefix != w.targets[w.target_index].prefix) {
    w.kept = {};
  }
}

// Hands out the next work items, at least one unless the walk is over or (without
// `may_wait`) waits for a listing: then false. The steps that hand out nothing (a target's
// start or end without items of its own, a directory left) go on to the next, so that the
// report stage's checks between steps are made once an item, not once a step.
bool walk_step(walker& w, bool may_wait) {
  const std::uint64_t before = w.p.tail;
  for (;;) {
    if (w.target_index >= w.targets.size()) return false;
    if (!w.target_started) {
      start_target(w);
    } else if (w.frames.empty()) {
      end_target(w);
    } else if (!next_file(w, w.frames.back()) && !next_subdirectory(w, may_wait)) {
      return false;
    }
    if (w.p.tail != before) return true;
  }
}

constexpr std::size_t ITEMS_WITHOUT_THREADS = 64;
constexpr std::size_t SMALL_HEAD = 4096;

// Sets how many threads the run starts, how many files each takes at a time and how many
// directories it keeps open. Each thread holds a chunk's files, its directories and one it
// lists at once: fewer threads where they share too few descriptors, none where each would
// have too few.
void size_threads(pipeline& p, const pipeline_bounds& bounds) {
  const options& run = p.run;
  p.wanted_threads = std::min(run.jobs != 0 ? run.jobs : default_examining_threads(),
                              EXAMINING_THREADS_MAX);
  // By default, twice as many while the small heads of a run without /A come from the disk:
  // the threads then mostly wait for its lookups, and more of them keep more in flight.
  // (/A's heads are asked for ahead of their reads already.)
  const bool small_heads = largest_head(run) <= SMALL_HEAD;
  p.threads_for_the_disk = run.jobs == 0 && small_heads
                               ? std::min(2 * p.wanted_threads, EXAMINING_THREADS_MAX)
                               : p.wanted_threads;
  long descriptors = p.wanted_threads > 1 ? descriptors_per_thread(p.threads_for_the_disk) : 0;
  while (p.wanted_threads > 1 && descriptors < MIN_THREAD_DESCRIPTORS) {
    p.wanted_threads /= 2;
    p.threads_for_the_disk = std::max(p.threads_for_the_disk / 2, p.wanted_threads);
    descriptors = p.wanted_threads > 1 ? descriptors_per_thread(p.threads_for_the_disk) : 0;
  }
  // Without threads the window only batches the walk's steps: a small one keeps the memory low.
  if (p.wanted_threads <= 1 && p.slots.size() > ITEMS_WITHOUT_THREADS) {
    p.slots = std::vector<slot>(ITEMS_WITHOUT_THREADS);
    p.chunks = std::vector<chunk>(ITEMS_WITHOUT_THREADS);
  }
  // The heads being read stay within the budget, however many threads read them.
  p.bounds.chunk_files = std::clamp<std::size_t>(
      HEAD_BUFFER_BUDGET / largest_head(run) / std::max(p.threads_for_the_disk, 1u), 1,
      std::max<std::size_t>(bounds.chunk_files, 1));
  if (p.wanted_threads > 1) {
    p.bounds.chunk_files =
        std::min(p.bounds.chunk_files, static_cast<std::size_t>(descriptors - 3));
    p.thread_directories = std::clamp<std::size_t>(
        static_cast<std::size_t>(descriptors) - p.bounds.chunk_files - 2, 1, 8);
  }
}

void take_figures(const pipeline& p, pipeline_figures& figures) {
  figures.threads = p.threads_started.load();
  figures.files_by_threads = p.files_by_threads.load();
  figures.listings_by_threads = p.listings_by_threads.load();
  figures.files_taken_over = p.files_taken_over;
}

}  // namespace

std::optional<int> scan_targets(const std::vector<search_target>& targets, const options& run,
                                report_state& state, const pipeline_bounds& bounds,
                                pipeline_figures* figures, verdict_sink sink) {
  pipeline p(run, bounds);
  size_threads(p, bounds);
  p.figures = figures;
  walker w{.p = p, .targets = targets, .frames = {}, .kept = {}};
  report_target to{state, run};
  scan_context context{run, state, p.tools.cache,
                       sink.take != nullptr ? sink : verdict_sink{report_into, &to}};
  std::optional<int> code;
  // A step of the walk hands out a few items at most: it is taken while that many slots are free.
  constexpr std::size_t ITEMS_PER_STEP = 4;
  const std::size_t room = p.slots.size() > ITEMS_PER_STEP ? p.slots.size() - ITEMS_PER_STEP : 1;
  while (!code) {
    bool stalled = false;
    while (p.tail - p.head < room) {
      // A thread held up still reads the slots a step would fill: the report goes on first.
      if (slots_held(p, ITEMS_PER_STEP)) break;
      if (!walk_step(w, false)) {
        stalled = true;
        break;
      }
    }
    // A chunk still filling is offered once the walk stalls or the report stage nears it; in
    // a full window it fills up first, so that the threads take whole chunks.
    if (stalled || p.open_chunk.first - p.head < room / 2) offer_chunk(p);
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
    // The rest of the slot is overwritten when it is handed out again; a thread may still
    // read it while it is held.
    if (!s.held.load()) s.item.directory.reset();
    ++p.head;
  }
  stop_threads(p);
  if (figures != nullptr) take_figures(p, *figures);
  return code;
}
