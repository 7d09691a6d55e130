// The pipeline of the scan: the same reports with threads as without, past its bounds in
// flight, held at the end of its window while the report waits, deaf to signals, and what a
// file replaced after the listing gives. Each case runs in a child process.
#include "search/scan_pipeline.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_services.h"
#include "platform/posix_test_support.h"
#include "search/target.h"

namespace {

// An MZ head of `size` bytes whose pages announce `announced` bytes.
std::string exe(std::size_t size, std::size_t announced) {
  std::string bytes(size, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[2] = static_cast<char>(announced % 512);
  bytes[3] = static_cast<char>(announced % 512 >> 8);
  const std::size_t pages = (announced + 511) / 512;
  bytes[4] = static_cast<char>(pages & 0xFF);
  bytes[5] = static_cast<char>(pages >> 8);
  bytes[8] = 2;  // header paragraphs
  return bytes;
}

// A tree wider and deeper than the small bounds: `width` directories at the top, each a chain
// three deep, four files in each directory.
void make_tree(const scratch_dir& dir, int width) {
  for (int d = 0; d < width; ++d) {
    std::string path = "T" + std::to_string(100 + d);
    for (int level = 0; level < 3; ++level) {
      path += "/L" + std::to_string(level);
      for (int f = 0; f < 4; ++f) {
        const std::string name = "P" + std::to_string(f) + (f == 3 ? ".COM" : ".EXE");
        write_file(dir / (path + "/" + name), exe(600 + 10 * d + f, 600 + 10 * d));
      }
    }
  }
}

constexpr pipeline_bounds SMALL_BOUNDS{.items = 8, .listings = 2, .chunk_files = 2};

// The scan of `target` with /D by `jobs` threads in a child: what it printed.
child_result scan_in_child(const std::string& target, unsigned jobs,
                           const pipeline_bounds& bounds, pipeline_figures* figures,
                           const std::string& after = {}) {
  return run_child([&] {
    options run;
    run.recurse = true;
    run.jobs = jobs;
    run.selected.fill(true);
    report_state state;
    pipeline_figures seen;
    if (figures != nullptr) {
      seen.before_report = figures->before_report;
      seen.thread_examines = figures->thread_examines;
    }
    const std::vector<search_target> targets = prepare_targets({target}).value();
    scan_targets(targets, run, state, bounds, &seen);
    write_output(after);
    if (figures != nullptr) {
      write_output("threads " + std::to_string(seen.threads) + " files " +
                   std::to_string(seen.files_by_threads) + " listings " +
                   std::to_string(seen.listings_by_threads) + " taken over " +
                   std::to_string(seen.files_taken_over) + "\n");
    }
    flush_output();
  });
}

// What a scan of `target` by 4 threads printed after its reports, which must be those of the
// scan by the main thread alone.
struct threaded_scan {
  std::string alone;  // the reports of the scan alone
  unsigned threads = 0;
  unsigned long long files = 0, listings = 0, taken_over = 0;
};

threaded_scan scan_alone_and_with_threads(const std::string& target, pipeline_figures& figures) {
  threaded_scan scan;
  const child_result alone = scan_in_child(target, 1, SMALL_BOUNDS, nullptr);
  EXPECT_EQ(0, alone.exit_code);
  scan.alone = alone.out;
  const child_result threads = scan_in_child(target, 4, SMALL_BOUNDS, &figures);
  const std::size_t end = threads.out.rfind("threads ");
  EXPECT_NE(std::string::npos, end) << threads.out;
  if (end == std::string::npos) return scan;
  EXPECT_EQ(alone.out, threads.out.substr(0, end));
  EXPECT_EQ(4, std::sscanf(threads.out.c_str() + end,
                           "threads %u files %llu listings %llu taken over %llu", &scan.threads,
                           &scan.files, &scan.listings, &scan.taken_over))
      << threads.out.substr(end);
  return scan;
}

TEST(ScanPipeline, SameReportsWithThreadsAsWithoutAndReadsPastItsBounds) {
  scratch_dir dir;
  make_tree(dir, 12);
  pipeline_figures figures;
  // A slow report stage leaves the threads the time to take each chunk and listing before
  // it would take them back, however loaded the machine.
  figures.before_report = [](std::uint64_t, const pipeline_figures&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  const threaded_scan scan = scan_alone_and_with_threads(dir.path + "/", figures);
  ASSERT_NE(std::string::npos, scan.alone.find("T111/L0/L1/L2/")) << scan.alone;
  // Threads start as work waits for them, up to --jobs.
  EXPECT_GE(scan.threads, 1u);
  EXPECT_LE(scan.threads, 4u);
  // 144 files in 36 directories, against 8 items and 2 listings in flight: the threads go on
  // reading and listing for the whole walk, not only for its start.
  EXPECT_GE(scan.files, 100u);
  EXPECT_GE(scan.listings, 24u);
}

// A thread held up in a file (as by a host that sets it aside) holds up nothing else: the
// report stage examines that file and the rest of its chunk itself, keeps the first verdict
// made, and hands the slots out again only once the thread lets go of them.
TEST(ScanPipeline, FilesOfAThreadHeldUpAreTakenOverWithTheSameReports) {
  scratch_dir dir;
  make_tree(dir, 6);
  // A slow report stage leaves the threads the time to take the chunks; a thread that begins
  // one item in ten waits until the report stage has reported it, and so had to take it over.
  std::atomic<std::uint64_t> reported{0};
  pipeline_figures figures;
  figures.before_report = [&reported](std::uint64_t number, const pipeline_figures&) {
    reported.store(number + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  figures.thread_examines = [&reported](std::uint64_t number) {
    for (int i = 0; number % 10 == 3 && reported.load() <= number && i < 10000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const threaded_scan scan = scan_alone_and_with_threads(dir.path + "/", figures);
  EXPECT_GE(scan.taken_over, 1u);
  EXPECT_LE(scan.files + scan.taken_over, 72u);
}

// While the report stage waits (as at a pause), the threads examine no more than the window
// holds; every thread but the main one blocks the signals the main thread handles.
TEST(ScanPipeline, ThreadsStopAtTheWindowsEndAndTakeNoSignal) {
  scratch_dir dir;
  make_tree(dir, 12);
  pipeline_figures figures;
  figures.before_report = [](std::uint64_t number, const pipeline_figures& so_far) {
    // The wait is at item 20; the figures of item 21 are taken after it: the files of the
    // window, and no more, are examined (the threads would have read all 144 else).
    if (number == 21) {
      const bool within = so_far.files_by_threads > 0 && so_far.files_by_threads <= 21 + SMALL_BOUNDS.items;
      write_output(within ? "window held\n" : "examined " + std::to_string(so_far.files_by_threads) + "\n");
    }
    // Before it, a slow report stage leaves the threads the time to take the chunks before it
    // would take them back, however loaded the machine: else they may have examined none.
    if (number < 20) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (number != 20) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int threads = 0, deaf = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
      while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.' || std::to_string(getpid()) == task->d_name) continue;
        std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
          if (line.rfind("SigBlk:", 0) != 0) continue;
          const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
          ++threads;
          bool all = true;
          for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM}) {
            all = all && (blocked >> (number - 1) & 1) != 0;
          }
          deaf += all;
        }
      }
      closedir(tasks);
    }
    // Every thread the scan started is deaf; a sanitizer may add threads of its own.
    const bool all_deaf = so_far.threads >= 1 && deaf >= static_cast<int>(so_far.threads);
    write_output(all_deaf ? "threads deaf\n" : "deaf " + std::to_string(deaf) + " of " +
                                                   std::to_string(threads) + "\n");
  };
  const child_result run = scan_in_child(dir.path + "/", 4, SMALL_BOUNDS, &figures);
  EXPECT_NE(std::string::npos, run.out.find("threads deaf\nwindow held\n")) << run.out;
}

// A file replaced by a FIFO between the listing and its turn is warned of as no regular file,
// without waiting for a writer; the files beside it are reported.
TEST(ScanPipeline, FileReplacedByAFifoAfterTheListingIsPassedOver) {
  hang_guard guard(20);
  scratch_dir dir;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.EXE", i);
    write_file(dir / name, exe(700, 700));
  }
  const std::string swapped = dir / "F0030.EXE";
  pipeline_figures figures;
  figures.before_report = [&](std::uint64_t number, const pipeline_figures&) {
    if (number != 0) return;
    unlink(swapped.c_str());
    make_fifo(swapped);
  };
  const child_result run = scan_in_child(dir.path + "/", 4, SMALL_BOUNDS, &figures);
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ(std::string::npos, run.out.find("F0030")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("F0031    EXE")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("F0029    EXE")) << run.out;
}

}  // namespace
