// Files on a real directory: short reads, reads and seeks past the end, 64-bit sizes,
// and entries that are no regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/dos_services.h"
#include "platform/file_posix.h"
#include "platform/posix_test_support.h"

namespace {

// Exercises opening, reading, seeking and closing on real files built in a scratch directory, and
// the path conversion on strings alone. Each read's count goes with its buffer through one text
// helper, so a single comparison checks both the bytes and how many came. Sequential reads share
// the file's position, which seeks move and reads at an offset must not.
std::string as_text(const std::uint8_t* data, long count) {
  // A failed read gets a text of its own, apart from the empty string of a read at the end; as a
  // string length, -1 would turn into a huge unsigned number.
  return count < 0 ? "<failed>" : std::string(reinterpret_cast<const char*>(data), count);
}

TEST(OpenFile, ReadsAsMuchAsTheFileHas) {
  scratch_dir scratch;
  write_file(scratch / "SHORT.EXE", "ABCDE");
  std::optional<dos_file> file = open_file(scratch / "SHORT.EXE");
  ASSERT_TRUE(file);
  EXPECT_EQ(5u, file->size);
  std::uint8_t buffer[100];
  long count = read_file(*file, buffer, sizeof buffer);
  EXPECT_EQ("ABCDE", as_text(buffer, count));
  // At the end a read gives 0, not the -1 of a failure.
  EXPECT_EQ(0, read_file(*file, buffer, sizeof buffer));
  close_file(*file);
  EXPECT_EQ(-1, file->handle);
}

TEST(OpenFile, ReadsFromAnOffsetAndSeeksPastTheEnd) {
  scratch_dir scratch;
  write_file(scratch / "F.EXE", "0123456789");
  std::optional<dos_file> file = open_file(scratch / "F.EXE");
  ASSERT_TRUE(file);
  std::uint8_t buffer[16];
  const struct {
    std::uint64_t offset;
    std::size_t size;
    const char* expected;
  } reads_at[] = {
      {0, 3, "012"},
      {7, 7, "789"},
      {9, 2, "9"},
      {10, 2, ""},
      {1000, 7, ""},
      {0x100000000ull + 2, 2, ""},  // not the bytes at 2: the offset is not cut to 32 bits
  };
  for (const auto& r : reads_at) {
    SCOPED_TRACE(r.offset);
    EXPECT_EQ(r.expected, as_text(buffer, read_file_at(*file, r.offset, buffer, r.size)));
  }
  // The reads at an offset leave the position where it was.
  EXPECT_EQ("01", as_text(buffer, read_file(*file, buffer, 2)));
  ASSERT_TRUE(seek_file(*file, 8));
  EXPECT_EQ("89", as_text(buffer, read_file(*file, buffer, 5)));
  // Seeking past the 10 bytes succeeds, the read there finds nothing, and the file stays usable
  // for the seek back to 3.
  ASSERT_TRUE(seek_file(*file, 0x10000));
  EXPECT_EQ(0, read_file(*file, buffer, 5));
  ASSERT_TRUE(seek_file(*file, 3));
  EXPECT_EQ("345", as_text(buffer, read_file(*file, buffer, 3)));
  close_file(*file);
}

TEST(OpenFile, SizeAndOffsetsBeyondFourGigabytes) {
  scratch_dir scratch;
  const std::uint64_t big = 5ull << 30;
  int fd = ::open((scratch / "BIG.EXE").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The two offsets share their low 32 bits, which are 2: an offset cut to 32 bits would find
  // "low" where "high" is expected. The truncate only extends the file to 5 GiB, leaving holes.
  bool sparse = ::pwrite(fd, "low", 3, 2) == 3 && ::pwrite(fd, "high", 4, (4ull << 30) + 2) == 4 &&
                ::ftruncate(fd, static_cast<off_t>(big)) == 0;
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse 5 GiB file on this file system";
  std::optional<dos_file> file = open_file(scratch / "BIG.EXE");
  ASSERT_TRUE(file);
  EXPECT_EQ(big, file->size);
  std::uint8_t buffer[8];
  EXPECT_EQ("high", as_text(buffer, read_file_at(*file, (4ull << 30) + 2, buffer, 4)));
  ASSERT_TRUE(seek_file(*file, (4ull << 30) + 2));
  EXPECT_EQ("high", as_text(buffer, read_file(*file, buffer, 4)));
  EXPECT_EQ("low", as_text(buffer, read_file_at(*file, 2, buffer, 3)));
  close_file(*file);
}

TEST(OpenFile, OpensRegularFilesOnly) {
  hang_guard guard(10);
  scratch_dir scratch;
  working_directory here(scratch.path);
  make_dir("SUB");
  write_file("SUB/A.EXE", "MZ");
  make_link("SUB/A.EXE", "LINK.EXE");
  make_fifo("FIFO.EXE");
  make_socket("SOCK.EXE");
  make_link("nowhere", "DANGLING.EXE");
  make_link("SUB", "LINKDIR.EXE");
  // Links count as what they lead to: one to a file opens, one to a directory or to nothing does
  // not.
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {"SUB\\A.EXE", true},   {"SUB/A.EXE", true},     {"LINK.EXE", true},
      {"FIFO.EXE", false},    {"SOCK.EXE", false},     {"DANGLING.EXE", false},
      {"SUB", false},         {"LINKDIR.EXE", false},  {"/dev/null", false},
      {"MISSING.EXE", false}, {"C:SUB\\A.EXE", false}, {"sub\\a.exe", false},
  };
  // Taken before any open, so a descriptor left behind by a refused entry, or by a closed file,
  // shows up as a higher number after that case.
  int free_before = lowest_free_descriptor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<dos_file> file = open_file(c.path);
    EXPECT_EQ(c.opens, file.has_value());
    if (file) close_file(*file);
    EXPECT_EQ(free_before, lowest_free_descriptor());
  }
}

// The kind seen by the search can be out of date by the time of the open, so the open has to check
// for itself.
TEST(OpenFile, EntryReplacedByAFifoAfterTheFindIsSkipped) {
  hang_guard guard(10);
  scratch_dir scratch;
  working_directory here(scratch.path);
  write_file("X.EXE", "MZ");
  find_record record;
  ASSERT_TRUE(find_first("*.EXE", FILE_SEARCH_MASK, record));
  ASSERT_EQ("X.EXE", record.name);
  ASSERT_EQ(0, ::unlink("X.EXE"));
  make_fifo("X.EXE");
  // Without O_NONBLOCK this open would wait for a writer forever.
  EXPECT_FALSE(open_file(record.name));
}

TEST(HostPath, TurnsBackslashesIntoSlashesAndRefusesDrives) {
  // Only a colon in second place marks a drive: "x:y" is refused, while "AB:C" passes unchanged.
  const struct {
    const char* dos_path;
    std::optional<std::string> host;
  } cases[] = {
      {"sub/A\\B.EXE", "sub/A/B.EXE"}, {"\\x\\y", "/x/y"},   {"-A\\B.EXE", "-A/B.EXE"},
      {"x:y", std::nullopt},           {"C:", std::nullopt}, {"c:\\TOOLS\\X.EXE", std::nullopt},
      {"C:*.*", std::nullopt},         {"AB:C", "AB:C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos_path);
    EXPECT_EQ(c.host, host_path(c.dos_path));
  }
}

}  // namespace
