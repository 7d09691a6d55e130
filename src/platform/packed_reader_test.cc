// The seam's reader of EXID's own formats: members read in pieces, decoded again when read
// further, every decoded byte counted in the budget, and members that cannot be read.
#include "platform/packed_reader.h"

#include <gtest/gtest.h>

#include "dos/zip_test_encoders.h"

namespace {

struct opened_zip {
  archive_budget budget{0, std::uint64_t{1} << 30};
  std::unique_ptr<packed_reader> reader;
};
opened_zip open_bytes(byte_string archive, std::uint64_t limit = 1u << 30) {
  opened_zip z;
  z.budget.limit = limit;
  z.reader = open_packed_in_memory(archive, false, z.budget);
  return z;
}
opened_zip open_zip(const std::vector<zip_test_member>& members, std::uint64_t limit = 1u << 30) {
  return open_bytes(zip_test_archive(members), limit);
}

// Reads the current member in pieces of `piece` bytes until it ends or a read fails.
archive_status read_all(packed_reader& reader, std::size_t piece, byte_string& out) {
  out.clear();
  byte_string buffer(piece);
  for (;;) {
    std::size_t count = 0;
    const archive_status status = read_packed_member(reader, buffer.data(), piece, count);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    if (status != ARCHIVE_STATUS_OK || count < piece) return status;
  }
}

TEST(PackedReader, TakesOnlyWhatAnOwnFormatTakes) {
  byte_string deflated_only = zip_test_archive({{"A.EXE", sample_bytes(900, 1), 8}});
  archive_budget budget{0, 1000000};
  EXPECT_EQ(nullptr, open_packed_in_memory(deflated_only, false, budget));
  EXPECT_FALSE(deflated_only.empty());  // left to the library as it was
  EXPECT_NE(nullptr, open_zip({{"A.EXE", sample_bytes(900, 1), 1}}).reader);
}

TEST(PackedReader, MembersInPiecesOfEverySizeAndDecodedBytesCounted) {
  const byte_string big = sample_bytes(300000, 2), small = sample_bytes(1000, 3);
  for (std::size_t piece : {std::size_t{1000}, std::size_t{65536}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    opened_zip z = open_zip({{"BIG.EXE", big, 6, 6}, {"SUB/SMALL.COM", small, 1}});
    ASSERT_NE(nullptr, z.reader);
    member_header header;
    ASSERT_EQ(ARCHIVE_STATUS_OK, next_packed_member(*z.reader, header));
    EXPECT_EQ("BIG.EXE", header.path);
    EXPECT_EQ(big.size(), header.size);
    byte_string out;
    EXPECT_EQ(ARCHIVE_STATUS_OK, read_all(*z.reader, piece, out));
    EXPECT_TRUE(out == big);
    // Decoded to 64 KiB, then to twice as far each time until the member's end.
    std::uint64_t decoded = 0;
    for (std::uint64_t limit = std::max<std::uint64_t>(65536, std::min<std::uint64_t>(piece, big.size()));;
         limit = std::min<std::uint64_t>(limit * 2, big.size())) {
      decoded += limit;
      if (limit == big.size()) break;
    }
    EXPECT_EQ(decoded, z.budget.used);
    ASSERT_EQ(ARCHIVE_STATUS_OK, next_packed_member(*z.reader, header));
    EXPECT_EQ("SUB/SMALL.COM", header.path);
    std::uint64_t counted = 0;
    EXPECT_EQ(ARCHIVE_STATUS_OK, skip_packed_member(*z.reader, &counted));
    EXPECT_EQ(small.size(), counted);
    EXPECT_EQ(ARCHIVE_STATUS_END, next_packed_member(*z.reader, header));
  }
}

TEST(PackedReader, BudgetEndsTheReading) {
  opened_zip z = open_zip({{"A.EXE", sample_bytes(200000, 4), 1}}, 100000);
  member_header header;
  ASSERT_EQ(ARCHIVE_STATUS_OK, next_packed_member(*z.reader, header));
  byte_string out;
  EXPECT_EQ(ARCHIVE_STATUS_OVER_BUDGET, read_all(*z.reader, 30000, out));
  EXPECT_LE(z.budget.used, z.budget.limit);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), sample_bytes(200000, 4).begin()));
}

TEST(PackedReader, UnreadableDamagedAndTooLargeMembersAndTheWalkGoesOn) {
  const byte_string after = sample_bytes(5000, 5);
  byte_string archive = zip_test_archive({{"LOCKED.EXE", sample_bytes(100, 6), 1, 1},
                                          {"LARGE.EXE", byte_string(9 << 20, 0x90), 1},
                                          {"CUT.EXE", sample_bytes(3000, 7), 1},
                                          {"AFTER.COM", after, 1}});
  // CUT.EXE's data from its tenth byte on: all ones, a code not yet made.
  const std::string text(archive.begin(), archive.end());
  const std::size_t data = text.find("CUT.EXE") + 7 + 10, next = text.find("PK\x03\x04", data);
  std::fill(archive.begin() + static_cast<std::ptrdiff_t>(data),
            archive.begin() + static_cast<std::ptrdiff_t>(next), 0xFF);
  opened_zip z = open_bytes(archive);
  ASSERT_NE(nullptr, z.reader);
  packed_reader& reader = *z.reader;
  member_header header;
  byte_string out;
  ASSERT_EQ(ARCHIVE_STATUS_OK, next_packed_member(reader, header));
  EXPECT_EQ(ARCHIVE_STATUS_DAMAGED, read_all(reader, 1000, out));
  EXPECT_EQ("encrypted member", reader.error);
  // Its head is read; past 8 MiB it is not decoded.
  ASSERT_EQ(ARCHIVE_STATUS_OK, next_packed_member(reader, header));
  EXPECT_EQ(ARCHIVE_STATUS_DAMAGED, read_all(reader, 1 << 20, out));
  EXPECT_EQ(std::size_t{8} << 20, out.size());
  EXPECT_EQ("member too large to be read", reader.error);
  ASSERT_EQ(ARCHIVE_STATUS_OK, next_packed_member(reader, header));
  EXPECT_EQ(ARCHIVE_STATUS_DAMAGED, read_all(reader, 1000, out));
  EXPECT_EQ("damaged member", reader.error);
  EXPECT_LT(out.size(), 3000u);
  ASSERT_EQ(ARCHIVE_STATUS_OK, next_packed_member(reader, header));
  EXPECT_EQ(ARCHIVE_STATUS_OK, read_all(reader, 1000, out));
  EXPECT_TRUE(out == after);
}

TEST(PackedReader, MembersSharingTheirDataStopTheWalkOnceTheyLoadMoreThanTheArchive) {
  // One member's central directory entry given four times: four members over one stream.
  const byte_string data = sample_bytes(5000, 8);
  const byte_string single = zip_test_archive({{"A.EXE", data, 1}});
  const std::string text(single.begin(), single.end());
  const std::size_t central = text.find("PK\x01\x02"), end = text.find("PK\x05\x06");
  byte_string archive(single.begin(), single.begin() + static_cast<std::ptrdiff_t>(end));
  for (int copy = 1; copy < 4; ++copy)
    archive.insert(archive.end(), single.begin() + static_cast<std::ptrdiff_t>(central),
                   single.begin() + static_cast<std::ptrdiff_t>(end));
  byte_string record(single.begin() + static_cast<std::ptrdiff_t>(end), single.end());
  const std::uint32_t directory_size = static_cast<std::uint32_t>(4 * (end - central));
  record[8] = record[10] = 4;
  for (int i = 0; i < 4; ++i) record[12 + i] = static_cast<std::uint8_t>(directory_size >> 8 * i);
  archive.insert(archive.end(), record.begin(), record.end());
  opened_zip z = open_bytes(archive);
  ASSERT_NE(nullptr, z.reader);
  // The first is read whole; the second would load the stream again.
  for (archive_status expected : {ARCHIVE_STATUS_OK, ARCHIVE_STATUS_BROKEN}) {
    member_header header;
    byte_string out;
    ASSERT_EQ(ARCHIVE_STATUS_OK, next_packed_member(*z.reader, header));
    EXPECT_EQ("A.EXE", header.path);
    EXPECT_EQ(expected, read_all(*z.reader, 1000, out));
    EXPECT_TRUE(expected != ARCHIVE_STATUS_OK || out == data);
  }
  EXPECT_EQ("members overlap", z.reader->error);
}

}  // namespace
