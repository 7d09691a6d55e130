// The PE fields a record gives: from the head, or from one read past it, each only when whole.
#include "classify/pe_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "classify/classify_fixtures.h"

namespace {

using namespace std::string_view_literals;

// An MZ head whose PE header at `offset` has a machine, an optional-header magic and a subsystem.
head_builder pe_at(std::uint16_t offset, std::uint16_t machine, std::uint16_t magic,
                   std::uint16_t subsystem) {
  return head_builder()
      .mz()
      .new_header_at(offset)
      .put(offset, "PE\0\0"sv)
      .put_u16le(offset + 4u, machine)
      .put_u16le(offset + 24u, magic)
      .put_u16le(offset + 24u + 68u, subsystem);
}

TEST(ReadPeFacts, TakesEachFieldOnlyWhenWhole) {
  using u16 = std::optional<std::uint16_t>;
  const struct {
    const char* what;
    head_builder file;
    std::size_t bytes_read;
    bool fails;
    u16 machine, magic, subsystem;
    std::vector<read_request> requests;
  } cases[] = {
      {"all in the head", pe_at(0x80, 0x14C, 0x10B, 2), 1000, false, 0x14C, 0x10B, 2, {}},
      {"subsystem's last byte past the head", pe_at(0x80, 0x8664, 0x20B, 3), 0x80 + 93, false,
       0x8664, 0x20B, 3, {{0x84, 90}}},
      {"all past the head", pe_at(0x400, 0xAA64, 0x20B, 10), 1000, false, 0xAA64, 0x20B, 10,
       {{0x404, 90}}},
      {"optional header cut short by the end of the file",
       pe_at(0x400, 0x14C, 0x10B, 2).cut(0x400 + 24 + 40), 1000, false, 0x14C, 0x10B, {},
       {{0x404, 90}}},
      {"file ends within the machine field", pe_at(0x400, 0x14C, 0x10B, 2).cut(0x405), 1000,
       false, {}, {}, {}, {{0x404, 90}}},
      {"read fails: what the head holds", pe_at(0x3C0, 0x14C, 0x10B, 2), 1000, true, 0x14C, 0x10B,
       {}, {{0x3C4, 90}}},
      {"no new-header offset in the head", pe_at(0x80, 0x14C, 0x10B, 2), 0x3D, false, {}, {}, {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memory_file file{c.file.data, c.fails};
    const std::size_t n = std::min(c.bytes_read, c.file.data.size());
    const heap_bytes head = exact_copy(bytes(c.file.data).first(n));
    const pe_facts facts = read_pe_facts(file.source(), head.view());
    EXPECT_EQ(c.machine, facts.machine);
    EXPECT_EQ(c.magic, facts.optional_magic);
    EXPECT_EQ(c.subsystem, facts.subsystem);
    EXPECT_EQ(c.requests, file.requests);
  }
}

}  // namespace
