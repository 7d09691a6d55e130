// Hostile trees end to end: odd file types, links, depth, names, sizes, outputs and signals.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

// Every row must end well within this; a hang is killed here and fails the row.
constexpr int HOSTILE_TIMEOUT_SECONDS = 10;

const std::string& BANNER = ENGLISH_BANNER;
const std::string NORMAL_EXE = "is a normal (or self-extracting) EXECute file\n";
const std::string NORMAL_EXE_CHECKED = "is a normal EXEcute file\n";
const std::string MISNAMED_EXE = "is not an EXEcute file\n";
const std::string PROMPT = "Press any key to continue...";

void put_u16le(std::string& data, std::size_t offset, std::uint32_t value) {
  data[offset] = static_cast<char>(value & 0xFF);
  data[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

std::uint32_t u16le_at(const std::string& data, std::size_t offset) {
  return static_cast<std::uint8_t>(data[offset]) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[offset + 1])) << 8;
}

// A plain MZ program of `size` bytes (at least 64) whose header announces exactly that size.
std::string plain_exe(std::size_t size = 64) {
  std::string data(size, '\0');
  data[0] = 'M';
  data[1] = 'Z';
  put_u16le(data, 0x02, static_cast<std::uint32_t>(size % 512));
  put_u16le(data, 0x04, static_cast<std::uint32_t>((size + 511) / 512));
  put_u16le(data, 0x08, 2);  // header paragraphs: the entry point is 0x20, inside the file
  return data;
}

// The file length that the page fields of an MZ head announce (32-bit arithmetic).
std::uint32_t announced_size(const std::string& head) {
  std::uint32_t last_page = u16le_at(head, 0x02), pages = u16le_at(head, 0x04);
  return last_page == 0 ? pages * 512u : (pages - 1u) * 512u + last_page;
}

// Name, extension and size columns of a report line for the name as printed.
std::string columns(const std::string& shown_name, std::uint64_t size) {
  std::size_t dot = shown_name.rfind('.');
  std::string base = shown_name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "." : shown_name.substr(dot, 4);
  base.resize(std::max<std::size_t>(base.size(), 8), ' ');
  extension.resize(4, ' ');
  extension[0] = ' ';
  char number[32];
  std::snprintf(number, sizeof number, "  %6llu", static_cast<unsigned long long>(size));
  return base + extension + number;
}

// The size-difference column: a dash when the sizes match, else the magnitude of the difference.
std::string difference(std::uint64_t size, std::uint64_t announced) {
  if (size == announced) return "    -   ";
  char number[32];
  std::snprintf(
      number, sizeof number, " %6llu ",
      static_cast<unsigned long long>(size > announced ? size - announced : announced - size));
  return number;
}

// The report line of an EXE file: columns, difference from its header, category text.
std::string exe_line(const std::string& shown_name, const std::string& content, std::uint64_t size,
                     const std::string& text) {
  return columns(shown_name, size) + difference(size, announced_size(content)) + text;
}
std::string exe_line(const std::string& shown_name, const std::string& content,
                     const std::string& text) {
  return exe_line(shown_name, content, content.size(), text);
}

std::string heading(const std::string& prefix) {
  return "\nDirectory: " + (prefix.empty() ? std::string("<current>") : prefix) + "\n";
}

struct totals_figures {
  int files = 0, subdirs = 0, overlays = 0;
  int normal = 0, misnamed = 0, pklite = 0;
  int other = -1;  // printed only when the self-extractor tests ran (0 or more)
};

std::string totals(const totals_figures& t) {
  char text[512];
  int length = std::snprintf(text, sizeof text,
                             "\nTotal: %d files and %d sub-dir's  (OVR %d)\n"
                             "Normal %d  Misnamed %d  Password 0  Windows 0  Exepack 0  Pack 0",
                             t.files, t.subdirs, t.overlays, t.normal, t.misnamed);
  if (t.other >= 0)
    length += std::snprintf(text + length, sizeof text - length, "  Other %d", t.other);
  std::snprintf(text + length, sizeof text - length,
                "\nDiet 0  Ice 0  LZexe 0  Pklite %d  sCrnch 0  Shrink 0  Tinyprog 0\n", t.pklite);
  return text;
}

// Banner, one heading, the lines, and the totals of a run with only plain programs.
std::string listing(const std::string& prefix, const std::string& lines, totals_figures t) {
  return BANNER + heading(prefix) + lines + totals(t);
}

// A run that ended in time on its own, wrote nothing to standard error and left the tree as it was.
void expect_clean_run(const std::string& tree, const std::vector<std::string>& args,
                      const std::string& expected_out, int expected_exit,
                      run_options options = {}) {
  if (options.cwd.empty()) options.cwd = tree;
  options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
  std::string before = snapshot_tree(tree);
  run_result r = run_program(EXID, args, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(expected_exit, r.exit_code);
  EXPECT_EQ(expected_out, r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(before, snapshot_tree(tree));
}

// --- The table: a tree, the arguments, the whole expected output -----------------------------

struct hostile_row {
  const char* name;
  // Builds the tree; returns why the row cannot run here, or "" when it can.
  std::function<std::string(const std::string& tree)> make;
  std::vector<std::string> args;
  std::function<std::string(const std::string& tree)> expected;
  int exit_code;
};

const std::string PROG = plain_exe();
const std::string PROG_LINE = exe_line("PROG.EXE", PROG, NORMAL_EXE);
const std::string ONLY_PROG = listing("", PROG_LINE, {.files = 1, .normal = 1});

std::string make_prog(const std::string& tree) {
  write_file(tree + "/PROG.EXE", PROG);
  return "";
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Bytes that drive a terminal, as the program must print them.
std::string shown(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return name;
}

// Names that a listing must not pass to the terminal as they are, in byte order.
const std::vector<std::string> CRAFTED_NAMES = {
    std::string("\x1b[2J\x1b[H.EXE"),  // clears the screen
    std::string("A\x01"
                "B.EXE"),
    std::string("N\nL.EXE"),
    std::string("T\tAB.EXE"),
    std::string("\x7f"
                "DEL.EXE"),
    std::string("\xc3\x28\xff.EXE"),  // not UTF-8
};
const std::string CRAFTED_DIRECTORY = "\x1b]0;owned\x07";  // sets the window title

// Depth of the deep tree and the path of 4000 characters.
constexpr int DEEP_LEVELS = 1000;
constexpr std::size_t LONG_PATH_LENGTH = 4000;

std::string deep_prefix() {
  std::string prefix;
  for (int i = 0; i < DEEP_LEVELS; ++i) prefix += "D\\";
  return prefix;
}

// Directory names that make "name/.../PROG.EXE" exactly LONG_PATH_LENGTH characters long.
std::vector<std::string> long_path_directories() {
  std::vector<std::string> names;
  std::size_t left = LONG_PATH_LENGTH - std::string("PROG.EXE").size();
  while (left > 0) {
    std::size_t take = std::min<std::size_t>(left, 256);  // a name of up to 255 and its "/"
    names.push_back(std::string(take - 1, static_cast<char>('a' + names.size() % 26)));
    left -= take;
  }
  return names;
}

// An MZ head of 64 bytes whose every offset points past the end of the file.
std::string past_end_exe() {
  std::string data(64, '\0');
  data[0] = 'M';
  data[1] = 'Z';
  put_u16le(data, 0x02, 0xFFFF);  // last-page count
  put_u16le(data, 0x04, 0xFFFF);  // pages
  put_u16le(data, 0x06, 0xFFFF);  // relocations
  put_u16le(data, 0x08, 0xFFFF);  // header paragraphs
  put_u16le(data, 0x14, 0xFFFF);  // IP
  put_u16le(data, 0x16, 0xFFFF);  // CS: entry point far past the end
  put_u16le(data, 0x18, 0xFFFF);  // relocation table
  data[0x20] = static_cast<char>(0xE9);
  put_u16le(data, 0x21, 0x7000 - 0x22);  // jump destination past the end
  put_u16le(data, 0x3C, 0xFFF0);         // new header past the end
  return data;
}

// A self-extractor head that the ARJ (or ZIP) test recognises with /A or /V.
std::string sfx_exe(const char* mark) {
  std::string data = plain_exe(128);
  data.replace(0x40, std::strlen(mark), mark);
  return data;
}

// Programs named like the archivers, planted where a careless search would find them.
const std::vector<std::string> PLANTED = {"arj", "ARJ.EXE", "unzip"};

std::string plant_archivers(const std::string& directory, const std::string& marker) {
  for (const std::string& name : PLANTED) {
    std::string path = directory + "/" + name;
    write_file(path, "#!/bin/sh\necho " + name + " >> '" + marker + "'\n");
    if (::chmod(path.c_str(), 0755) != 0) return errno_text("chmod");
  }
  return "";
}

// A PKLITE head of 64 bytes: what the plain file beside it must never be taken for.
std::string pklite_exe() {
  std::string data = plain_exe();
  data[0x1C] = 15;  // PKLITE minor version
  data[0x1D] = 0x01;
  data.replace(0x1E, 6, "PKLITE");
  return data;
}
const std::string PKLITE_LINE = exe_line("b.EXE", pklite_exe(), "is a PKlite file, version 1.15\n");

// Names with "\" and with ":" as their second character, which a DOS path would split.
std::string make_dos_looking_names(const std::string& tree) {
  write_file(tree + "/x\\y.EXE", PROG);
  write_file(tree + "/C:X.EXE", PROG);
  write_file(tree + "/dir\\with/IN.EXE", PROG);
  write_file(tree + "/E:/IN.EXE", PROG);
  // Beside a/b.EXE, which a name "a\b.EXE" taken as a DOS path would open instead.
  write_file(tree + "/a/b.EXE", pklite_exe());
  write_file(tree + "/a\\b.EXE", PROG);
  return "";
}

const hostile_row HOSTILE_ROWS[] = {
    // --all-names opens files of every name: still only regular ones.
    {"SpecialFilesOfOtherNamesWithAllNames",
     [](const std::string& tree) {
       make_prog(tree);
       make_link("/dev/zero", tree + "/ZERO.SYS");
       make_link("nowhere", tree + "/DANGLING.OVL");
       return ::mkfifo((tree + "/PIPE.DLL").c_str(), 0644) == 0 ? "" : errno_text("mkfifo");
     },
     {"/D", "--all-names"},
     [](const std::string&) { return ONLY_PROG; },
     0},
    {"FifoNamedExe",
     [](const std::string& tree) {
       make_prog(tree);
       return ::mkfifo((tree + "/X.EXE").c_str(), 0644) == 0 ? "" : errno_text("mkfifo");
     },
     {"/D"},
     [](const std::string&) { return ONLY_PROG; },
     0},
    {"SocketNamedExe",
     [](const std::string& tree) -> std::string {
       make_prog(tree);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       std::string path = tree + "/X.EXE";
       if (path.size() >= sizeof address.sun_path)
         return "the scratch path is too long for a socket";
       std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
       int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       bool bound =
           fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
       std::string why = bound ? "" : errno_text("bind");
       if (fd >= 0) ::close(fd);
       return why;
     },
     {"/D"},
     [](const std::string&) { return ONLY_PROG; },
     0},
    {"CharacterDeviceNamedExe",
     [](const std::string& tree) -> std::string {
       make_prog(tree);
       // The device of /dev/zero: opening and reading it would never end a head read early.
       if (::mknod((tree + "/X.EXE").c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
         return errno_text("mknod (needs CAP_MKNOD)");
       return "";
     },
     {"/D"},
     [](const std::string&) { return ONLY_PROG; },
     0},
    {"DanglingLink",
     [](const std::string& tree) {
       make_prog(tree);
       return ::symlink("NOWHERE.EXE", (tree + "/X.EXE").c_str()) == 0 ? "" : errno_text("symlink");
     },
     {"/D"},
     [](const std::string&) { return ONLY_PROG; },
     0},
    {"LinkToItself",
     [](const std::string& tree) {
       make_prog(tree);
       return ::symlink("X.EXE", (tree + "/X.EXE").c_str()) == 0 ? "" : errno_text("symlink");
     },
     {"/D"},
     [](const std::string&) { return ONLY_PROG; },
     0},
    {"LinkToParent",
     [](const std::string& tree) {
       make_prog(tree);
       bool ok = ::symlink("..", (tree + "/UP").c_str()) == 0 &&
                 ::symlink("..", (tree + "/UP.EXE").c_str()) == 0;
       return ok ? "" : errno_text("symlink");
     },
     {"/D"},
     [](const std::string&) { return ONLY_PROG; },
     0},
    {"DirectoryLinkCycle",
     [](const std::string& tree) {
       write_file(tree + "/A/B/PROG.EXE", PROG);
       bool ok = ::symlink("..", (tree + "/A/B/LOOP").c_str()) == 0 &&
                 ::symlink("../A", (tree + "/A/BACK").c_str()) == 0;
       return ok ? "" : errno_text("symlink");
     },
     {"/D"},
     [](const std::string&) {
       return BANNER + heading("A\\B\\") + PROG_LINE +
              totals({.files = 1, .subdirs = 2, .normal = 1});
     },
     0},
    {"ThousandLevelsDeep",
     [](const std::string& tree) {
       std::string path = tree;
       for (int i = 0; i < DEEP_LEVELS; ++i) path += "/D";
       write_file(path + "/PROG.EXE", PROG);
       return "";
     },
     {"/D"},
     [](const std::string&) {
       return BANNER + heading(deep_prefix()) + PROG_LINE +
              totals({.files = 1, .subdirs = DEEP_LEVELS, .normal = 1});
     },
     0},
    {"PathOf4000Characters",
     [](const std::string& tree) {
       std::string path = tree;
       for (const std::string& name : long_path_directories()) path += "/" + name;
       write_file(path + "/PROG.EXE", PROG);
       return "";
     },
     {"/D"},
     [](const std::string&) {
       std::string prefix;
       for (const std::string& name : long_path_directories()) prefix += name + "\\";
       EXPECT_EQ(LONG_PATH_LENGTH, prefix.size() + 8) << "fixture";
       int levels = static_cast<int>(long_path_directories().size());
       return BANNER + heading(prefix) + PROG_LINE +
              totals({.files = 1, .subdirs = levels, .normal = 1});
     },
     0},
    {"NamesThatDriveTheTerminal",
     [](const std::string& tree) {
       for (const std::string& name : CRAFTED_NAMES) write_file(tree + "/" + name, PROG);
       write_file(tree + "/" + CRAFTED_DIRECTORY + "/PROG.EXE", PROG);
       return "";
     },
     {"/D"},
     [](const std::string&) {
       std::string lines;
       int files = 0;
       for (const std::string& name : CRAFTED_NAMES) {
         lines += exe_line(shown(name), PROG, NORMAL_EXE);
         ++files;
       }
       return BANNER + heading("") + lines + heading(shown(CRAFTED_DIRECTORY) + "\\") + PROG_LINE +
              totals({.files = files + 1, .subdirs = 1, .normal = files + 1});
     },
     0},
    {"NamesWithBackslashOrColonAreHostNames",
     make_dos_looking_names,
     {"/D"},
     [](const std::string&) {
       return BANNER + heading("") + exe_line("C:X.EXE", PROG, NORMAL_EXE) +
              exe_line("a\\b.EXE", PROG, NORMAL_EXE) + exe_line("x\\y.EXE", PROG, NORMAL_EXE) +
              heading("E:\\") + exe_line("IN.EXE", PROG, NORMAL_EXE) + heading("a\\") +
              PKLITE_LINE + heading("dir\\with\\") + exe_line("IN.EXE", PROG, NORMAL_EXE) +
              totals({.files = 6, .subdirs = 3, .normal = 5, .pklite = 1});
     },
     0},
    {"NameWithBackslashGivesItsOwnBatchExitCode",  // a plain program's 11, not PKLITE's 2
     make_dos_looking_names,
     {"/B", "*b.EXE"},
     [](const std::string&) { return std::string(); },
     11},
    {"SparseFileOf5GiB",
     [](const std::string& tree) -> std::string {
       write_file(tree + "/BIG.EXE", PROG);
       if (::truncate((tree + "/BIG.EXE").c_str(), 5LL << 30) != 0) return errno_text("truncate");
       return "";
     },
     {"/D"},
     [](const std::string&) {
       return listing("", exe_line("BIG.EXE", PROG, 5ULL << 30, NORMAL_EXE),
                      {.files = 1, .overlays = 1, .normal = 1});
     },
     0},
    {"HeaderPointsPastTheEnd",
     [](const std::string& tree) {
       write_file(tree + "/PAST.EXE", past_end_exe());
       return "";
     },
     {"/D"},
     [](const std::string&) {
       return listing("", exe_line("PAST.EXE", past_end_exe(), NORMAL_EXE),
                      {.files = 1, .overlays = 1, .normal = 1});
     },
     0},
    {"HeaderPointsPastTheEndSelfExtractorTests",
     [](const std::string& tree) {
       write_file(tree + "/PAST.EXE", past_end_exe());
       return "";
     },
     {"/A", "/D"},
     [](const std::string&) {
       return listing("", exe_line("PAST.EXE", past_end_exe(), NORMAL_EXE_CHECKED),
                      {.files = 1, .overlays = 1, .normal = 1, .other = 0});
     },
     0},
};

void PrintTo(const hostile_row& row, std::ostream* out) { *out << row.name; }

class HostileTree : public testing::TestWithParam<hostile_row> {};

TEST_P(HostileTree, ListsOnlyWhatItCanReadAndChangesNothing) {
  const hostile_row& row = GetParam();
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  make_dirs(tree);
  std::string why_not = row.make(tree);
  if (!why_not.empty()) GTEST_SKIP() << "row " << row.name << " cannot run here: " << why_not;
  expect_clean_run(tree, row.args, row.expected(tree), row.exit_code);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileTree, testing::ValuesIn(HOSTILE_ROWS),
                         [](const testing::TestParamInfo<hostile_row>& info) {
                           return std::string(info.param.name);
                         });

// --- Rows that need more than a tree and a run ------------------------------------------------

// Every prefix of a PKLITE head, longest first, so that no file can borrow bytes an earlier one
// left.
TEST(HostileTreeRows, FilesTruncatedToEveryLengthUpTo64) {
  std::string full = plain_exe();
  full[0x1C] = 15;  // PKLITE minor version
  full[0x1D] = 0x01;
  full.replace(0x1E, 6, "PKLITE");
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  auto name_of = [](std::size_t length) {
    char name[16];
    std::snprintf(name, sizeof name, "T%02zu.EXE", 64 - length);
    return std::string(name);
  };
  for (std::size_t length = 0; length <= 64; ++length)
    write_file(tree + "/" + name_of(length), full.substr(0, length));
  std::string before = snapshot_tree(tree);
  run_options options = in_dir(tree);
  options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
  run_result r = run_program(EXID, {}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(before, snapshot_tree(tree));

  std::string expected_start = BANNER + heading("");
  ASSERT_EQ(0u, r.out.find(expected_start)) << r.out;
  std::size_t at = expected_start.size();
  int overlays = 0;
  for (int row = 64; row >= 0; --row) {
    std::size_t length = static_cast<std::size_t>(row);
    SCOPED_TRACE("length " + std::to_string(length));
    std::string text = length < 2      ? MISNAMED_EXE
                       : length < 0x24 ? NORMAL_EXE
                                       : "is a PKlite file, version 1.15\n";
    std::string start = columns(name_of(length), length);
    std::size_t end = r.out.find('\n', at);
    ASSERT_NE(std::string::npos, end);
    std::string line = r.out.substr(at, end + 1 - at);
    at = end + 1;
    ASSERT_GE(line.size(), start.size() + 8 + text.size()) << line;
    EXPECT_EQ(start, line.substr(0, start.size()));
    EXPECT_TRUE(line.ends_with(text)) << line;
    std::string column = line.substr(start.size(), line.size() - start.size() - text.size());
    if (length >= 6) {
      // The page fields were read: the column is fixed. Below 6 bytes the announced size is the
      // program's own choice, and only the column's form is checked.
      EXPECT_EQ(difference(length, 64), column);
    } else {
      EXPECT_TRUE(column.size() >= 8 && std::regex_match(column, std::regex("    -   | +[0-9]+ ")))
          << column;
    }
    if (column != "    -   ") ++overlays;
  }
  EXPECT_EQ(totals({.files = 65,
                    .overlays = overlays,
                    .normal = 0x24 - 2,
                    .misnamed = 2,
                    .pklite = 65 - 0x24}),
            r.out.substr(at));
}

// Runs as an unprivileged user where the test runs as root: root reads everything.
TEST(HostileTreeRows, FileAndDirectoryWithoutReadPermission) {
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  write_file(tree + "/PROG.EXE", PROG);
  write_file(tree + "/SECRET.EXE", PROG);
  write_file(tree + "/LOCKED/INNER.EXE", PROG);
  ASSERT_EQ(0, ::chmod(scratch.path.c_str(), 0755));
  ASSERT_EQ(0, ::chmod((tree + "/SECRET.EXE").c_str(), 0));
  ASSERT_EQ(0, ::chmod((tree + "/LOCKED").c_str(), 0));

  std::vector<std::string> command = unprivileged_command(EXID, scratch, tree + "/PROG.EXE");
  if (command.empty()) GTEST_SKIP() << "no unprivileged user that can run the program here";
  const std::string program = command[0];
  std::vector<std::string> args(command.begin() + 1, command.end());
  args.push_back("/D");
  std::string before = snapshot_tree(tree);
  run_options options = in_dir(tree);
  options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
  run_result r = run_program(program, args, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("exid: SECRET.EXE: Permission denied\nexid: LOCKED: Permission denied\n", r.err);
  // The locked directory is entered (and counted) but yields nothing; the locked file is
  // passed over; each with a warning.
  EXPECT_EQ(listing("", PROG_LINE, {.files = 1, .subdirs = 1, .normal = 1}), r.out);
  EXPECT_EQ(before, snapshot_tree(tree));
}

// The listing saw a regular file; by the time it is opened a FIFO stands under its name.
// Standard output is a FIFO the test reads only once the file is replaced: the report stage
// stops at its full buffer long before it reaches the last file, and the window in flight
// stops the walk short of handing that file out, however fast the threads read.
TEST(HostileTreeRows, FileReplacedByFifoBetweenListingAndOpen) {
  // More report lines than a pipe holds (76 bytes each, 64 KiB) beyond the 4096 items in flight.
  constexpr int FILES_BEFORE = 6000;
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  std::string lines;
  for (int i = 0; i < FILES_BEFORE; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%04d.EXE", i);
    write_file(tree + "/" + name, PROG);
    lines += exe_line(name, PROG, NORMAL_EXE);
  }
  write_file(tree + "/ZZ.EXE", PROG);
  std::string fifo = scratch / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  std::string output = scratch / "output";
  ASSERT_EQ(0, ::mkfifo(output.c_str(), 0644));
  // Opened for reading first, so that the program's open for writing does not wait.
  const int output_fd = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(output_fd, 0);

  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, tree.c_str(), IN_OPEN), 0);
  std::atomic<bool> replaced = false;
  std::string after_replacing;  // taken while the program runs on
  std::string out;
  std::thread replacer([&] {
    // The first file opened means the directory has been listed in full.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(HOSTILE_TIMEOUT_SECONDS);
    alignas(inotify_event) char buffer[4096];
    while (!replaced && std::chrono::steady_clock::now() < deadline) {
      pollfd p = {watch, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name) == "A0000.EXE" && !replaced) {
          if (::rename(fifo.c_str(), (tree + "/ZZ.EXE").c_str()) == 0) {
            replaced = true;
            after_replacing = snapshot_tree(tree);
          }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // Only now is the output read, to its end.
    ::fcntl(output_fd, F_SETFL, 0);
    for (char chunk[65536];;) {
      const ssize_t got = ::read(output_fd, chunk, sizeof chunk);
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
  });
  run_options options = in_dir(tree);
  options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
  options.stdout_path = output;
  run_result r = run_program(EXID, {}, options);
  replacer.join();
  ::close(watch);
  ::close(output_fd);

  ASSERT_TRUE(replaced) << "the first file was never opened";
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("exid: ZZ.EXE: not a regular file\n", r.err);
  EXPECT_EQ(listing("", lines, {.files = FILES_BEFORE, .normal = FILES_BEFORE}), out);
  struct stat st;
  ASSERT_EQ(0, ::lstat((tree + "/ZZ.EXE").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced or removed";
  EXPECT_EQ(after_replacing, snapshot_tree(tree));
}

// A tree whose listing is far longer than a pipe holds; returns the tree's snapshot.
std::string make_long_listing(const std::string& tree) {
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d.EXE", i);
    write_file(tree + "/" + name, PROG);
  }
  run_result full = run_program(EXID, {"/D"}, in_dir(tree));
  EXPECT_GT(full.out.size(), 128u * 1024) << "fixture: the listing must outgrow a pipe";
  return snapshot_tree(tree);
}

TEST(HostileTreeRows, OutputToClosedPipeEndsQuietly) {
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  std::string before = make_long_listing(tree);
  run_options options = in_dir(tree);
  options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
  run_result r =
      run_program("/bin/bash",
                  {"-c", "\"$0\" /D | head -1; echo \"exid ${PIPESTATUS[0]}\" >&2", EXID}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(BANNER, r.out);
  // Ended by SIGPIPE (128 + 13) as Unix tools are, or by a quiet exit; never an error text.
  EXPECT_TRUE(r.err == "exid 141\n" || r.err == "exid 0\n") << r.err;
  EXPECT_EQ(before, snapshot_tree(tree));
}

TEST(HostileTreeRows, OutputToFullDeviceExitsWithOne) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this host has no /dev/full";
  for (bool long_listing : {false, true}) {
    SCOPED_TRACE(long_listing ? "long listing" : "one file");
    scratch_dir scratch;
    std::string tree = scratch / "tree";
    std::string before =
        long_listing ? make_long_listing(tree) : (make_prog(tree), snapshot_tree(tree));
    run_options options = in_dir(tree);
    options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
    run_result r = run_program("/bin/sh", {"-c", "exec \"$0\" /D > /dev/full", EXID}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("exid: write error: No space left on device\n", r.err);
    EXPECT_EQ(before, snapshot_tree(tree));
  }
}

// Reads what the program wrote to the terminal, until `done` holds or the deadline passes.
bool read_terminal_until(int master, std::string& out, const std::function<bool()>& done,
                         std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The interrupt character typed at the pause prompt ends the run by SIGINT (the raw mode keeps
// ISIG), and the terminal is back in the mode it had. Signals sent with kill are in pause_test.cc.
TEST(HostileTreeRows, InterruptKeyAtThePauseRestoresTheTerminal) {
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  std::string before = make_long_listing(tree);

  terminal_run run = start_on_terminal(EXID, {"/D"}, tree);
  ASSERT_GE(run.pid, 0);
  const int master = run.master, slave = run.slave;
  const pid_t pid = run.pid;
  const termios original = run.original;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HOSTILE_TIMEOUT_SECONDS);
  std::string out;
  std::string banner_on_terminal = BANNER.substr(0, BANNER.size() - 1) + "\r\n";
  bool banner = read_terminal_until(
      master, out, [&] { return out.find(banner_on_terminal) != std::string::npos; }, deadline);
  EXPECT_TRUE(banner) << out;
  EXPECT_EQ(1, ::write(master, "x", 1));
  bool prompt = read_terminal_until(
      master, out, [&] { return out.ends_with(PROMPT); }, deadline);
  EXPECT_TRUE(prompt) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  termios paused{};
  EXPECT_EQ(0, ::tcgetattr(slave, &paused));
  EXPECT_EQ(0u, paused.c_lflag & (ICANON | ECHO)) << "the keyboard is not in raw mode at the pause";
  EXPECT_EQ(1, ::write(master, "\x03", 1));  // the terminal's interrupt character
  int status = 0;
  bool ended = false;
  read_terminal_until(
      master, out,
      [&] {
        ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
        return ended;
      },
      deadline);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "the run went on after the signal";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ(0u, out.find(banner_on_terminal));
  termios after{};
  ASSERT_EQ(0, ::tcgetattr(slave, &after));
  EXPECT_EQ(original.c_lflag, after.c_lflag);
  EXPECT_EQ(original.c_iflag, after.c_iflag);
  EXPECT_EQ(original.c_cc[VMIN], after.c_cc[VMIN]);
  EXPECT_EQ(original.c_cc[VTIME], after.c_cc[VTIME]);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(before, snapshot_tree(tree));
}

// Programs named like the archivers, in the scanned tree and in the current directory, are
// examined like any file and never run, with /V or without.
TEST(HostileTreeRows, PlantedArchiversAreNeverRun) {
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  std::string elsewhere = scratch / "cwd";
  std::string marker = scratch / "ran";
  std::string empty_bin = scratch / "bin";
  make_dirs(empty_bin);
  make_dirs(elsewhere);
  std::string arj_sfx = sfx_exe("aRJsfX"), zip_sfx = sfx_exe("PKWARE");
  write_file(tree + "/SFX.EXE", arj_sfx);
  write_file(tree + "/ZIPSFX.EXE", zip_sfx);
  write_file(tree + "/SUB/SFX.EXE", arj_sfx);
  for (const std::string& directory : {tree, tree + "/SUB", elsewhere})
    ASSERT_EQ("", plant_archivers(directory, marker));
  std::string planted = read_file(tree + "/ARJ.EXE");

  // PATH holds only an empty directory: nothing that could list an archive is found.
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool checked;
  } cases[] = {
      {"without /V", {"/D"}, false},
      {"with /V", {"/V", "/D"}, true},
  };
  for (const auto& c : cases) {
    for (bool from_tree : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (from_tree ? ", in the tree" : ", tree as target"));
      std::vector<std::string> args = c.args;
      // A target that starts with "/" would read as an option: name the tree relative to cwd.
      std::string prefix = from_tree ? "" : "../tree/";
      if (!from_tree) args.push_back("../tree");
      std::string normal = c.checked ? NORMAL_EXE_CHECKED : NORMAL_EXE;
      std::string root_lines =
          exe_line("ARJ.EXE", planted, MISNAMED_EXE) +
          exe_line("SFX.EXE", arj_sfx, c.checked ? "is a ARJ-execute file\n" : normal) +
          exe_line("ZIPSFX.EXE", zip_sfx, c.checked ? "is a ZIP-execute file\n" : normal);
      std::string sub_lines =
          exe_line("ARJ.EXE", planted, MISNAMED_EXE) +
          exe_line("SFX.EXE", arj_sfx, c.checked ? "is a ARJ-execute file\n" : normal);
      totals_figures t{.files = 5, .subdirs = 1, .overlays = 2, .misnamed = 2};
      if (c.checked)
        t.other = 3;
      else
        t.normal = 3;
      std::string expected =
          BANNER + heading(prefix) + root_lines + heading(prefix + (from_tree ? "SUB\\" : "SUB/")) + sub_lines + totals(t);
      run_options options = in_dir(from_tree ? tree : elsewhere);
      options.env["PATH"] = empty_bin;
      expect_clean_run(tree, args, expected, 0, options);
      EXPECT_NE(0, ::access(marker.c_str(), F_OK))
          << "a planted program ran: " << read_file(marker);
    }
  }
}

// --- Trees deeper than a path or a stack can hold ---------------------------------------------

// Makes the directory `name` in `parent_fd` and opens it; -1 on failure.
int make_dir_at(int parent_fd, const std::string& name) {
  if (::mkdirat(parent_fd, name.c_str(), 0755) != 0) return -1;
  return ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool write_file_at(int directory_fd, const std::string& name, const std::string& bytes) {
  int fd = ::openat(directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written;
}

// Removes everything below `root`, however deep: one descriptor at a time, down by name and up
// by "..", so that neither the path length nor the call stack limits it.
void remove_deep_tree(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> names;  // the path from `root` down to `fd`
  while (fd >= 0) {
    std::string subdirectory;
    int listing_fd = ::dup(fd);
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (listing == nullptr) break;
    while (const dirent* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || ::unlinkat(fd, name.c_str(), 0) == 0) continue;
      subdirectory = name;  // unlinkat refuses a directory
      break;
    }
    ::closedir(listing);
    int next = -1;
    if (!subdirectory.empty()) {
      next = ::openat(fd, subdirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      names.push_back(subdirectory);
    } else if (!names.empty()) {
      next = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next >= 0) ::unlinkat(next, names.back().c_str(), AT_REMOVEDIR);
      names.pop_back();
    }
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
}

// A scratch directory `tree` for trees too deep for scratch_dir to remove, taken apart by
// remove_deep_tree. It lies in memory (/dev/shm) where the host has that: making and removing
// 100,000 directories on a disk can take half a minute.
struct deep_scratch {
  std::string tree;
  deep_scratch() {
    std::string base = ::access("/dev/shm", W_OK) == 0
                           ? std::string("/dev/shm")
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/exid-deep-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) tree = pattern;
  }
  ~deep_scratch() {
    if (tree.empty()) return;
    remove_deep_tree(tree);
    ::rmdir(tree.c_str());
  }
  deep_scratch(const deep_scratch&) = delete;
  deep_scratch& operator=(const deep_scratch&) = delete;
};

// Levels of 250-character names, 5,000 characters of path in all, a program at each level:
// every one is reported, under a heading with the whole path.
TEST(DeepTrees, PathOf5000CharactersIsReportedAtEveryLevel) {
  constexpr int LEVELS = 20;
  deep_scratch deep;
  ASSERT_FALSE(deep.tree.empty()) << errno_text("mkdtemp");
  int fd = ::open(deep.tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string expected = BANNER, prefix;
  for (int level = 0; level < LEVELS; ++level) {
    std::string name(250, static_cast<char>('a' + level));
    int next = make_dir_at(fd, name);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0) << errno_text("mkdirat");
    ASSERT_TRUE(write_file_at(fd, "PROG.EXE", PROG));
    prefix += name + "\\";
    expected += heading(prefix) + PROG_LINE;
  }
  ::close(fd);
  ASSERT_GT(prefix.size(), 5000u) << "fixture";
  expected += totals({.files = LEVELS, .subdirs = LEVELS, .normal = LEVELS});
  run_options options = in_dir(deep.tree);
  options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
  run_result r = run_program(EXID, {"/D"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(expected, r.out);
}

// 100,000 levels in a stack of 192 KiB, then back up through every level to a directory beside
// the first: no crash, every program reported.
TEST(DeepTrees, HundredThousandLevelsInASmallStack) {
  constexpr int LEVELS = 100000;
  deep_scratch deep;
  ASSERT_FALSE(deep.tree.empty()) << errno_text("mkdtemp");
  write_file(deep.tree + "/E/PROG.EXE", PROG);
  int fd = ::open(deep.tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < LEVELS && fd >= 0; ++level) {
    int next = make_dir_at(fd, "D");
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0) << errno_text("mkdirat");
  ASSERT_TRUE(write_file_at(fd, "PROG.EXE", PROG));
  ::close(fd);
  std::string deep_prefix;
  for (int level = 0; level < LEVELS; ++level) deep_prefix += "D\\";
  run_options options = in_dir(deep.tree);
  options.timeout_seconds = 120;
  run_result r =
      run_program("/bin/sh", {"-c", "ulimit -s 192 && exec \"$0\" /D", EXID}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(BANNER + heading(deep_prefix) + PROG_LINE + heading("E\\") + PROG_LINE +
                totals({.files = 2, .subdirs = LEVELS + 1, .normal = 2}),
            r.out);
}

// A directory swapped for a link to a directory outside the tree, over and over while the
// program runs: no run may report a file from outside.
TEST(DeepTrees, DirectorySwappedForALinkIsNeverFollowed) {
  constexpr int RUNS = 200;
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  // Files before the subdirectory keep the program busy between the listing and the descent.
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%03d.EXE", i);
    write_file(tree + "/" + name, PROG);
  }
  write_file(tree + "/SUB/INSIDE.EXE", PROG);
  write_file(scratch / "outside/OUTSIDE.EXE", PROG);
  make_link(scratch / "outside", scratch / "link");
  std::atomic<bool> stop = false;
  std::atomic<int> swaps = 0;
  std::thread swapper([&] {
    std::string sub = tree + "/SUB", link = scratch / "link";
    while (!stop) {
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) return;
      ++swaps;
    }
  });
  int outside_runs = 0, runs = 0;
  std::string example;
  for (; runs < RUNS; ++runs) {
    run_options options = in_dir(tree);
    options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
    run_result r = run_program(EXID, {"/D"}, options);
    if (r.exit_code != 0 || !r.err.empty() || r.out.find("OUTSIDE") != std::string::npos) {
      ++outside_runs;
      example = "exit code " + std::to_string(r.exit_code) + ", signal " +
                std::to_string(r.signal) + (r.timed_out ? ", timed out" : "") + "\n" + r.err +
                r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    }
  }
  stop = true;
  swapper.join();
  ASSERT_GT(swaps, RUNS) << "the swap did not run: " << std::strerror(errno);
  EXPECT_EQ(0, outside_runs) << "of " << runs << " runs; one ended:\n" << example;
}

// Without descriptors to spare, every directory that cannot be read is named once on standard
// error with the system's reason, and the run goes on with what it can read.
TEST(HostileTreeRows, OpenFailuresOfTheProgramAreReportedOncePerDirectory) {
  scratch_dir scratch;
  std::string tree = scratch / "tree";
  make_prog(tree);
  write_file(tree + "/SUB1/IN.EXE", PROG);
  write_file(tree + "/SUB2/IN.EXE", PROG);
  const std::string reason = std::string(": ") + std::strerror(EMFILE) + "\n";
  const struct {
    int descriptors;
    std::string out, err;
  } cases[] = {
      // Standard input, output and error, and one for the directory: it cannot be listed.
      {4, BANNER + "\nNo files found!!\n", "exid: ." + reason},
      // One more: the directory is listed, its file examined, its subdirectories not listed.
      {5, listing("", PROG_LINE, {.files = 1, .subdirs = 2, .normal = 1}),
       "exid: SUB1" + reason + "exid: SUB2" + reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ulimit -n " + std::to_string(c.descriptors));
    run_options options = in_dir(tree);
    options.timeout_seconds = HOSTILE_TIMEOUT_SECONDS;
    // Descriptors the test runner left open would take the few the limit allows: closed first.
    const std::string command =
        "for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ \"$fd\" -gt 2 ] && { eval \"exec $fd>&-\"; } "
        "2>/dev/null; done; ulimit -n " +
        std::to_string(c.descriptors) + " && exec \"$0\" /D";
    run_result r = run_program("/bin/bash", {"-c", command, EXID}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

}  // namespace
