// Reading ahead: the scan's calls return what they return without readers, within the
// window, with the readers deaf to signals. Each case runs in a child process, as the
// readers live until the process ends.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_services.h"
#include "platform/read_ahead.h"
#include "platform/read_ahead_posix.h"
#include "platform/posix_test_support.h"

namespace {

// Under ThreadSanitizer the readers share the scan's descriptor table; elsewhere each has its own.
#if defined(__SANITIZE_THREAD__)
constexpr bool READERS_SHARE_TABLE = true;
#else
constexpr bool READERS_SHARE_TABLE = false;
#endif

// File i of a tree: its size and contents differ from file to file.
std::string contents(int i) {
  std::string bytes(200 + i * 97, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 7 + i);
  return bytes;
}

std::string name_of(int i, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "F%04d.%s", i, extension);
  return name;
}

// The FNV-1a hash of `count` bytes, in hexadecimal.
std::string digest(const std::uint8_t* bytes, long count) {
  std::uint64_t hash = 14695981039346656037ull;
  for (long i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// What a scan of `directory` (and its subdirectories with `recurse`) meets, as text: each file
// found, what opening it gave, its size, its first bytes and some bytes past the head.
std::string scan(const dos_directory& directory, bool recurse, const std::string& pattern = "*.*") {
  std::string seen;
  find_record record;
  for (bool more = find_first_in(directory, pattern, FILE_SEARCH_MASK, record); more;
       more = find_next(record)) {
    seen += record.name;
    std::optional<dos_file> file = open_file_in(directory, record.name);
    if (!file) {
      seen += " not opened\n";
      continue;
    }
    std::uint8_t head[1000];
    long got = read_file(*file, head, 100);
    long more_got = read_file(*file, head + 100, 900);  // on from where the first read ended
    std::uint8_t past[16];
    long past_got = read_file_at(*file, 2000, past, sizeof past);
    seen += " " + std::to_string(file->size) + " " + std::to_string(got) + "+" +
            std::to_string(more_got) + " " + digest(head, got + more_got) + " " +
            std::to_string(past_got) + " " + digest(past, past_got) + "\n";
    close_file(*file);
  }
  if (!recurse) return seen;
  for (bool more = find_first_in(directory, "*.*", DIRECTORY_SEARCH_MASK, record); more;
       more = find_next(record)) {
    if (record.name == "." || record.name == ".." || (record.attribute & ATTR_DIRECTORY) == 0)
      continue;
    dos_directory subdirectory;
    if (!open_subdirectory(directory, record.name, subdirectory)) {
      seen += "[" + record.name + "] not opened\n";
      continue;
    }
    seen += "[" + record.name + "]\n" + scan(subdirectory, true);
    close_directory(subdirectory);
  }
  return seen;
}

// Descriptor numbers for 10 more descriptors: the scan's chain and file, the engine's own of
// the target's directory, and in each reader's table a chunk of only a few files.
void leave_few_descriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor() + 10);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The plan of a scan of every name with `jobs` readers, at most `window` files ahead when it
// is not 0.
read_ahead_plan test_plan(unsigned jobs, bool recurse, std::size_t window) {
  read_ahead_plan p;
  p.jobs = jobs;
  p.exe_head = 1000;
  p.com_head = 150;
  p.recurse = recurse;
  p.pattern = "*.*";
  p.window_files = window;
  return p;
}

// Opens `prefix`, plans reading ahead with `jobs` readers (with few descriptors left when
// `few_descriptors`, at most `window` files ahead when it is not 0), and runs `body` on the
// open directory.
template <typename Body>
void with_plan(const std::string& prefix, unsigned jobs, bool recurse, bool few_descriptors,
               std::size_t window, Body body) {
  dos_directory top;
  if (!open_directory(prefix, top)) {
    write_output("target not opened\n");
    return;
  }
  if (few_descriptors) leave_few_descriptors();
  plan_read_ahead(test_plan(jobs, recurse, window), top);
  body(top);
  close_directory(top);
}

int open_descriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count - 3;  // ".", ".." and the listing's own
}

struct read_ahead_fixture : ::testing::Test {
  hang_guard guard{20};  // a FIFO must never block the readers or the scan
  scratch_dir tree;
  std::string prefix = tree.path + "\\";
  read_ahead_fixture() {
    for (int i = 0; i < 40; ++i) write_file(tree / name_of(i, i % 3 == 0 ? "COM" : "exe"), contents(i));
    write_file(tree / "README.TXT", "text");
    make_fifo(tree / "FIFO.EXE");
    make_socket(tree / "SOCKET.COM");
    make_link("nowhere.exe", tree / "DANGLING.EXE");
    make_link("FIFO.EXE", tree / "TOFIFO.EXE");
    make_link("F0001.exe", tree / "LINKED.EXE");
    make_dir(tree / "DIR.EXE");
    for (const char* sub : {"A", "A/B", "A/B/C", "D", ".hidden", "W*", "E"}) make_dir(tree / sub);
    for (int i = 0; i < 12; ++i) {
      for (const char* sub : {"A", "A/B/C", "D", ".hidden", "W*"}) {
        write_file(tree / (std::string(sub) + "/" + name_of(i, "EXE")), contents(i + 100));
      }
    }
    write_file(tree / "E/back\\slash.exe", contents(7));
    make_link("../A", tree / "E/LINKDIR");
  }
};

TEST_F(read_ahead_fixture, ScanMeetsWhatItMeetsWithoutReaders) {
  for (bool recurse : {false, true}) {
    std::string sequential = run_child([&] {
                               with_plan(prefix, 1, recurse, false, 0, [&](const dos_directory& top) {
                                 write_output(scan(top, recurse));
                               });
                             }).out;
    ASSERT_NE(std::string::npos, sequential.find("F0038.exe")) << sequential;
    ASSERT_NE(std::string::npos, sequential.find("LINKED.EXE 297 100+")) << "fixture";
    for (const char* passed_over : {"FIFO", "SOCKET", "DANGLING", "TOFIFO", "DIR.EXE ", "LINKDIR", "hidden"}) {
      ASSERT_EQ(std::string::npos, sequential.find(passed_over)) << passed_over;
    }
    // A name from a listing is never taken apart: the backslash is a character of it.
    ASSERT_EQ(recurse, sequential.find("back\\slash.exe 879 100+") != std::string::npos) << sequential;
    for (unsigned jobs : {2u, 7u}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + (recurse ? " /D" : ""));
      for (bool few_descriptors : {false, true}) {
        child_result run = run_child([&] {
          with_plan(prefix, jobs, recurse, few_descriptors, 0, [&](const dos_directory& top) {
            write_output(scan(top, recurse));
          });
          // The readers, not the scan, read the files; where they share the scan's table,
          // few descriptors leave no room for them.
          exit_process(read_ahead_files_read() >= 40 || (few_descriptors && READERS_SHARE_TABLE) ? 0 : 3);
        });
        EXPECT_EQ(0, run.exit_code);
        EXPECT_EQ(sequential, run.out) << (few_descriptors ? "few descriptors" : "");
      }
    }
  }
}

// Each of `names` a target of its own in `prefix`, as a shell's expansion gives them, planned
// with the names after it; `between` runs after the target it is given the number of.
std::string scan_names(const std::string& prefix, unsigned jobs, const std::vector<std::string>& names,
                       const std::function<void(std::size_t)>& between) {
  std::string seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    dos_directory top;
    if (!open_directory(prefix, top)) return seen + "target not opened\n";
    read_ahead_plan p;
    p.jobs = jobs;
    p.exe_head = 1000;
    p.com_head = 150;
    p.pattern = names[i];
    p.window_files = 4;
    p.names_after = std::span(names).subspan(i + 1);
    plan_read_ahead(p, top);
    seen += scan(top, false, names[i]);
    close_directory(top);
    between(i);
  }
  return seen;
}

// Many names of one directory are read ahead as one plan, in their order, every entry of a
// name in any letter case. A file replaced between two targets is read as it is now: the
// plan is made again for the names left.
TEST_F(read_ahead_fixture, ManyNamesAreReadAheadInTheirOrder) {
  std::vector<std::string> names = {"F0001.EXE", "f0003.com", "F0001.exe", "FIFO.EXE", "NONE.EXE",
                                    "DIR.EXE", "LINKED.EXE", "README.TXT", "F0010.EXE"};
  for (int i = 39; i >= 0; --i) names.push_back(name_of(i, i % 3 == 0 ? "COM" : "EXE"));
  write_file(tree / "f0010.EXE", contents(55));
  const std::string replacement(3000, 'r');
  // After 21 targets, F0026.exe (the 23rd name) has been read ahead within the window.
  auto replace_after_21 = [&](std::size_t done) {
    if (done != 20) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_file(tree / "NEW.TMP", replacement);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new time for the directory
    rename((tree / "NEW.TMP").c_str(), (tree / "F0026.exe").c_str());
  };
  std::string expected = run_child([&] { write_output(scan_names(prefix, 1, names, replace_after_21)); }).out;
  write_file(tree / "F0026.exe", contents(26));
  ASSERT_NE(std::string::npos, expected.find("F0001.exe 297 100+")) << expected;
  ASSERT_NE(std::string::npos, expected.find("f0010.EXE 5535 100+")) << expected;
  ASSERT_NE(std::string::npos, expected.find("F0026.exe 3000 100+")) << expected;
  ASSERT_EQ(std::string::npos, expected.find("FIFO")) << expected;
  child_result run = run_child([&] {
    write_output(scan_names(prefix, 4, names, replace_after_21));
    // The readers of the plan made again read the files of the 19 names left.
    exit_process(read_ahead_files_read() >= 19 ? 0 : 3);
  });
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ(expected, run.out);
  // The directory typed in another letter case is opened anew at every target: the plan is
  // made once, the names after the first read without readers, and the scan meets the same.
  make_dir(tree / "Sub");
  for (int i = 0; i < 30; ++i) write_file(tree / ("Sub/" + name_of(i, "EXE")), contents(i));
  std::vector<std::string> in_sub;
  for (int i = 0; i < 30; ++i) in_sub.push_back(name_of(i, "EXE"));
  const std::string sub = tree.path + "\\SUB\\";
  expected = run_child([&] { write_output(scan_names(sub, 1, in_sub, [](std::size_t) {})); }).out;
  ASSERT_NE(std::string::npos, expected.find("F0029.EXE 3013 100+")) << expected;
  run = run_child([&] {
    std::uint64_t read_for_the_eleventh = 0;
    write_output(scan_names(sub, 4, in_sub, [&](std::size_t done) {
      if (done == 10) read_for_the_eleventh = read_ahead_files_read();
    }));
    exit_process(read_for_the_eleventh == 0 ? 0 : 3);
  });
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ(expected, run.out);
}

TEST_F(read_ahead_fixture, FileReplacedByFifoAfterTheListingIsPassedOver) {
  child_result run = run_child([&] {
    with_plan(prefix, 3, false, false, 4, [&](const dos_directory& top) {
      // The readers stop at the end of the window, long before file 30.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      unlink((tree / "F0030.COM").c_str());
      make_fifo(tree / "F0030.COM");
      write_output(scan(top, false));
    });
  });
  EXPECT_NE(std::string::npos, run.out.find("F0030.COM not opened\n"));
  EXPECT_NE(std::string::npos, run.out.find("F0031.exe 3207 100+900"));
}

// A read past what a reader read opens the file again; a file replaced since is not the one
// the head came from, so the read fails rather than mix the two.
TEST_F(read_ahead_fixture, FileReplacedAfterItWasReadAheadIsNeverMixedWithTheNewOne) {
  const std::string old_contents = contents(0);
  child_result run = run_child([&] {
    with_plan(prefix, 3, false, false, 4, [&](const dos_directory& top) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      write_file(tree / "NEW.TMP", std::string(old_contents.size(), 'x'));
      rename((tree / "NEW.TMP").c_str(), (tree / "F0000.COM").c_str());
      write_output(scan(top, false));
    });
  });
  // The COM head is 150 bytes: 100 and then 50 of them, and nothing of the new file.
  const std::string expected =
      "F0000.COM 200 100+50 " +
      digest(reinterpret_cast<const std::uint8_t*>(old_contents.data()), 150) + " ";
  EXPECT_EQ(0u, run.out.find(expected)) << run.out.substr(0, 200);
}

TEST_F(read_ahead_fixture, ReadersStopAtTheEndOfTheWindowAndTakeNoSignal) {
  for (int i = 40; i < 1200; ++i) write_file(tree / name_of(i, "EXE"), "MZ");
  child_result run = run_child([&] {
    int before = open_descriptors();
    dos_directory top;
    open_directory(prefix, top);
    read_ahead_plan p;
    p.jobs = 4;
    p.exe_head = 1000;
    p.com_head = 150;
    p.pattern = "*.*";
    plan_read_ahead(p, top);
    // The scan takes nothing, as at a pause: the readers fill the window, then wait. They hold
    // no descriptor in the scan's table but the engine's own of the target's directory (in
    // tables of their own) or their directories (in the shared one).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t read = read_ahead_files_read();
    const int held = open_descriptors() - before;
    write_output(read > 4 && read <= 512 ? "read within\n" : "read " + std::to_string(read) + "\n");
    // Sharing the table, the readers keep their directories in it.
    const int held_most = READERS_SHARE_TABLE ? 2 + 4 * 4 : 2;
    write_output(held <= held_most ? "held within\n" : "held " + std::to_string(held) + "\n");
    int readers = 0, deaf = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
      while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.' || std::to_string(getpid()) == task->d_name) continue;
        std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
          if (line.rfind("SigBlk:", 0) != 0) continue;
          unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
          ++readers;
          bool all = true;
          for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM}) {
            all = all && (blocked >> (signal_number - 1) & 1) != 0;
          }
          deaf += all;
        }
      }
      closedir(tasks);
    }
    // Every thread but the main one blocks them (a sanitizer may add threads of its own).
    write_output(readers >= 4 && deaf == readers ? "all readers deaf\n" : "readers " +
                 std::to_string(readers) + " deaf " + std::to_string(deaf) + "\n");
  });
  EXPECT_EQ("read within\nheld within\nall readers deaf\n", run.out);
}

// With all_names the files of every name are read ahead, each not named COM as an EXE file
// (its head, then its reads past the head); the scan meets what it meets without readers.
TEST_F(read_ahead_fixture, AllNamesReadsFilesOfEveryNameAhead) {
  for (int i = 0; i < 30; ++i) write_file(tree / ("D/" + name_of(i, i % 2 ? "DLL" : "ovl")), contents(i));
  const std::string in_d = prefix + "D\\";
  auto scan_all_names = [&](unsigned jobs) {
    dos_directory top;
    if (!open_directory(in_d, top)) return std::string("target not opened\n");
    read_ahead_plan p = test_plan(jobs, false, 0);
    p.all_names = true;
    plan_read_ahead(p, top);
    std::string seen = scan(top, false);
    close_directory(top);
    return seen;
  };
  const std::string sequential = run_child([&] { write_output(scan_all_names(1)); }).out;
  ASSERT_NE(std::string::npos, sequential.find("F0029.DLL")) << sequential;
  child_result run = run_child([&] {
    write_output(scan_all_names(4));
    exit_process(read_ahead_files_read() >= 42 ? 0 : 3);
  });
  EXPECT_EQ(0, run.exit_code) << "the files of other names were not read ahead";
  EXPECT_EQ(sequential, run.out);
}

}  // namespace
