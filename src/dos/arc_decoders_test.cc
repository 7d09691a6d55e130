// The ARC and PAK decoders against Debian's arc and nomarch: arc packs, nomarch and the
// decoders unpack the same bytes; the methods no Debian program writes come from the test
// packers, checked by nomarch where it reads them.
#include "dos/arc_decoders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "dos/arc_archive.h"
#include "dos/arc_test_packers.h"
#include "dos/memory_source.h"
#include "scratch_files.h"

namespace {

// Deterministic bytes: text with repeats (`kind` 0), runs with 0x90 among them (1), noise (2),
// a few symbols of skewed frequency, which arc squeezes (3).
byte_string sample(int kind, std::size_t size, unsigned seed = 1) {
  byte_string out;
  unsigned state = seed * 2654435761u + 1;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  static const char* const WORDS[] = {"the ", "program ", "DOS ", "archive ", "of ",
                                      "member ", "\r\n", "run ", "data ", "bytes "};
  while (out.size() < size) {
    switch (kind) {
      case 0:
        for (const char* w = WORDS[next() % 10]; *w; ++w) out.push_back(static_cast<std::uint8_t>(*w));
        break;
      case 1: {
        const std::uint8_t c = next() % 3 == 0 ? 0x90 : static_cast<std::uint8_t>(next());
        out.insert(out.end(), 1 + next() % 300, c);
        break;
      }
      case 2: out.push_back(static_cast<std::uint8_t>(next())); break;
      default: {
        const unsigned r = next() % 100;
        out.push_back(r < 15 ? 'A' : r < 25 ? 'B' : r < 30 ? 0x90 : static_cast<std::uint8_t>(next()));
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

// Standard output of `command` run by the shell.
std::string capture(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

struct walked {
  packed_member member;
  decode_status status;
  byte_string data;
};

// Every member of `archive`, decoded whole.
std::vector<walked> walk_all(const byte_string& archive, bool self_extractor = false) {
  std::vector<walked> found;
  const byte_source source = memory_source(archive);
  walk_cursor cursor;
  if (!ARC_FORMAT.start(source, self_extractor, cursor)) return found;
  packed_member member;
  while (ARC_FORMAT.next(source, cursor, member) == MEMBER_FOUND) {
    walked w{member, DECODE_OK, {}};
    if (member.regular && !member.unreadable) {
      const std::span<const std::uint8_t> packed(archive.data() + member.data_offset,
                                                 member.packed_size);
      w.status = ARC_FORMAT.decode(member, packed, SIZE_MAX, w.data);
    }
    found.push_back(std::move(w));
  }
  return found;
}

byte_string as_bytes(const std::string& text) { return byte_string(text.begin(), text.end()); }
byte_string concat_bytes(byte_string a, const byte_string& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Decodes a member of `method` and `size` from `packed`.
decode_status decode(int method, std::uint64_t size, std::span<const std::uint8_t> packed,
                     byte_string& out, std::size_t limit = SIZE_MAX) {
  packed_member member;
  member.method = method;
  member.size = size;
  return decode_arc_member(member, packed, limit, out);
}

// Files packed by arc with its own choice of method, with squashing forced, and stored.
TEST(ArcDecoders, ReadWhatArcPacks) {
  const struct {
    const char* name;
    byte_string data;
  } files[] = {
      {"TEXT.TXT", sample(0, 30000)},    {"RUNS.BIN", sample(1, 20000)},
      {"NOISE.BIN", sample(2, 3000)},    {"SKEW.BIN", sample(3, 20000)},
      {"ONE.BIN", {'x'}},                {"EMPTY.BIN", {}},
      {"RUN90.BIN", byte_string(700, 0x90)},
      // Squashing does worse than the run-length code on this one.
      {"SMALLRUN.BIN", [] {
         byte_string b(300, 'A');
         b.insert(b.end(), 5, 0x90);
         b.insert(b.end(), {'B', 0x90});
         b.insert(b.end(), 10, 0);
         return b;
       }()},
      // Long enough that crunching clears its table and squashing fills its 13-bit one.
      {"BIG.TXT", sample(0, 400000, 7)}, {"BIGNOISE.BIN", sample(2, 60000, 3)},
  };
  scratch_dir dir;
  std::string names;
  for (const auto& f : files) {
    write_file(dir / f.name, std::string(f.data.begin(), f.data.end()));
    names += std::string(" ") + f.name;
  }
  std::set<int> methods;
  for (const char* command : {"a", "aq", "as"}) {
    SCOPED_TRACE(command);
    const std::string archive = dir / (std::string(command) + ".arc");
    capture("cd " + dir.path + " && arc " + command + " " + archive + names + " >/dev/null 2>&1");
    const std::vector<walked> members = walk_all(as_bytes(read_file(archive)));
    ASSERT_EQ(std::size(files), members.size());
    for (const walked& w : members) {
      SCOPED_TRACE(w.member.path);
      methods.insert(w.member.method);
      EXPECT_EQ(DECODE_OK, w.status);
      EXPECT_EQ(as_bytes(read_file(dir / w.member.path)), w.data);
      EXPECT_EQ(as_bytes(capture("nomarch -pU " + archive + " " + w.member.path + " 2>/dev/null")),
                w.data);
    }
  }
  // The fixtures reach every method arc writes.
  EXPECT_EQ((std::set<int>{ARC_STORED, ARC_PACKED, ARC_SQUEEZED, ARC_CRUNCHED, ARC_SQUASHED}),
            methods);
}

const struct {
  const char* what;
  byte_string data;
} PACKER_INPUTS[] = {
    {"empty", {}},
    {"one byte", {'Q'}},
    {"two bytes", {0x90, 0x90}},
    {"text", sample(0, 20000)},
    {"runs with 0x90", sample(1, 30000)},
    {"noise", sample(2, 5000)},
    // Enough strings to fill the 4096 codes of the old crunching and the 8192 of crushing,
    // which then reuses codes.
    {"long text", sample(0, 100000, 5)},
    {"long noise", sample(2, 40000, 9)},
};

// Methods 1 and 5 to 7 from the test packers: arc (and nomarch, which does not read method 7)
// unpack each stream to the original, and so do the decoders.
TEST(ArcDecoders, ReadOldMethodsAsArcDoes) {
  scratch_dir dir;
  for (const int method : {1, 5, 6, 7}) {
    for (const auto& input : PACKER_INPUTS) {
      SCOPED_TRACE(std::to_string(method) + " " + input.what);
      const byte_string archive = build_arc({make_arc_member("M.BIN", method, input.data)});
      write_file(dir / "m.arc", std::string(archive.begin(), archive.end()));
      // arc ends each member it prints with a form feed.
      byte_string printed = as_bytes(capture("arc p " + (dir / "m.arc") + " 2>/dev/null"));
      // arc makes a byte of an empty crunched member (and finds its CRC wrong).
      if (input.data.empty() && method >= ARC_CRUNCHED_OLD) printed = {0x0C};
      ASSERT_FALSE(printed.empty());
      EXPECT_EQ(0x0C, printed.back());
      printed.pop_back();
      ASSERT_EQ(input.data, printed);
      if (method != ARC_CRUNCHED_FAST) {
        ASSERT_EQ(input.data, as_bytes(capture("nomarch -p " + (dir / "m.arc") + " 2>/dev/null")));
      }
      const std::vector<walked> members = walk_all(archive);
      ASSERT_EQ(1u, members.size());
      EXPECT_EQ(method, members[0].member.method);
      EXPECT_EQ(DECODE_OK, members[0].status);
      EXPECT_EQ(input.data, members[0].data);
    }
  }
}

// Crushed and distilled: no Debian program reads or writes them, so the packers' streams are
// the reference; the long inputs reach the code reuse of crushing and the widest distances of
// distilling.
TEST(ArcDecoders, ReadPakMethods) {
  for (const int method : {ARC_CRUSHED, ARC_DISTILLED}) {
    for (const auto& input : PACKER_INPUTS) {
      SCOPED_TRACE(std::to_string(method) + " " + input.what);
      const arc_test_member m = make_arc_member("M.BIN", method, input.data);
      ASSERT_FALSE(m.packed.empty());
      byte_string out;
      EXPECT_EQ(DECODE_OK, decode(method, input.data.size(), m.packed, out));
      EXPECT_EQ(input.data, out);
    }
  }
}

// Every method stops at the limit with the first bytes, and a cut stream is damaged, with what
// came before it right.
TEST(ArcDecoders, LimitAndCutStreams) {
  const byte_string data = sample(1, 6000, 4);
  for (const int method : {1, 2, 3, 5, 6, 7, 10, 11}) {
    SCOPED_TRACE(method);
    const arc_test_member m = make_arc_member("M", method, data);
    byte_string out;
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, data.size()}) {
      ASSERT_EQ(DECODE_OK, decode(method, data.size(), m.packed, out, limit));
      EXPECT_EQ(byte_string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(limit)), out);
    }
    const std::span<const std::uint8_t> cut(m.packed.data(), m.packed.size() / 2);
    EXPECT_EQ(DECODE_DAMAGED, decode(method, data.size(), cut, out));
    ASSERT_LT(out.size(), data.size());
    EXPECT_EQ(byte_string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(out.size())), out);
  }
}

// Streams no packer writes: each is damaged, and the decoder stops.
TEST(ArcDecoders, DamagedStreams) {
  const struct {
    const char* what;
    int method;
    byte_string packed;
    std::uint32_t size;
  } cases[] = {
      {"stored, shorter than its size", ARC_STORED, {1, 2}, 3},
      {"run before any byte", ARC_PACKED, {0x90, 0x05}, 5},
      {"squeezed, 257 nodes", ARC_SQUEEZED, {0x01, 0x01}, 1},
      {"squeezed, nodes cut short", ARC_SQUEEZED, {0x02, 0x00, 0xFE, 0xFF, 0x01, 0x00}, 1},
      {"squeezed, child past the nodes", ARC_SQUEEZED, {0x01, 0x00, 0x05, 0x00, 0xFE, 0xFF, 0x00}, 1},
      {"squeezed, the end before the size", ARC_SQUEEZED, {0x00, 0x00, 0x00}, 1},
      {"crunched, a width other than 12", ARC_CRUNCHED, {13, 0x41, 0x00}, 1},
      // 9-bit codes 0x41, then 0x105 while 0x101 is the next to be made.
      {"crunched, a code not made yet", ARC_CRUNCHED, {12, 0x41, 0x0A, 0x02, 0, 0, 0, 0, 0, 0}, 4},
      {"crunched, a string code first", ARC_CRUNCHED, {12, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0}, 4},
      {"squashed, nothing", ARC_SQUASHED, {}, 1},
      {"crushed, a string code first", ARC_CRUSHED, {0x03}, 2},
      {"distilled, one node", ARC_DISTILLED, {0x01, 0x00, 0x08, 0x00}, 1},
      {"distilled, too many nodes", ARC_DISTILLED, {0x75, 0x02, 0x08}, 1},
      {"distilled, no node bits", ARC_DISTILLED, {0x02, 0x00, 0x00}, 1},
      {"method 12", 12, {0x00}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    byte_string out;
    EXPECT_EQ(DECODE_DAMAGED, decode(c.method, c.size, c.packed, out));
    EXPECT_LT(out.size(), c.size);
  }
}

// Of all codes after a byte, the LZW decoders take only the 256 bytes and the one code that
// this very step makes (the string before and its first byte again); the old crunching also
// takes only the 256 codes of single bytes to begin with.
TEST(ArcDecoders, OnlyCodesMadeAreTaken) {
  const byte_string first_a = crunch_hashed({'A'}, false);
  const struct {
    const char* what;
    int method;
    std::uint32_t size;
    unsigned codes;
    std::function<byte_string(unsigned)> stream;
    int taken;
  } cases[] = {
      {"old crunching, first code", ARC_CRUNCHED_OLD, 1, 4096,
       [](unsigned v) { return byte_string{static_cast<std::uint8_t>(v >> 4), static_cast<std::uint8_t>(v << 4)}; },
       256},
      {"old crunching, second code", ARC_CRUNCHED_OLD, 2, 4096,
       [&first_a](unsigned v) {
         return byte_string{first_a[0], static_cast<std::uint8_t>((first_a[1] & 0xF0) | v >> 8),
                            static_cast<std::uint8_t>(v)};
       },
       257},
      // 9-bit codes, lowest bit first, in a group of nine bytes.
      {"crunching, second code", ARC_CRUNCHED, 2, 512,
       [](unsigned v) {
         return byte_string{12, 'A', static_cast<std::uint8_t>(v << 1), static_cast<std::uint8_t>(v >> 7),
                            0, 0, 0, 0, 0, 0};
       },
       257},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int taken = 0;
    for (unsigned v = 0; v < c.codes; ++v) {
      byte_string out;
      if (decode(c.method, c.size, c.stream(v), out) == DECODE_OK) ++taken;
    }
    EXPECT_EQ(c.taken, taken);
  }
}

// The run-length stage: a run of 0x90 after 0x90 0 repeats the byte before the 0x90, and
// counts of 1 and 2 add nothing and one byte, as arc and nomarch unpack them.
TEST(ArcDecoders, RunLengthCode) {
  const struct {
    byte_string packed;
    byte_string data;
  } cases[] = {
      {{'a', 0x90, 0x00, 0x90, 0x03}, {'a', 0x90, 'a', 'a'}},
      {{'a', 0x90, 0x01, 'b', 0x90, 0x02}, {'a', 'b', 'b'}},
      {{0x90, 0x00, 0x90, 0x00}, {0x90, 0x90}},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    byte_string out;
    EXPECT_EQ(DECODE_OK, decode(ARC_PACKED, c.data.size(), c.packed, out));
    EXPECT_EQ(c.data, out);
    const byte_string archive = build_arc({arc_test_member{
        "R.BIN", ARC_PACKED, c.packed, static_cast<std::uint32_t>(c.data.size()), arc_crc16(c.data)}});
    write_file(dir / "r.arc", std::string(archive.begin(), archive.end()));
    EXPECT_EQ(c.data, as_bytes(capture("nomarch -p " + (dir / "r.arc") + " 2>/dev/null")));
    // arc ends each member it prints with a form feed.
    EXPECT_EQ(concat_bytes(c.data, {0x0C}),
              as_bytes(capture("arc p " + (dir / "r.arc") + " 2>/dev/null")));
  }
}

}  // namespace
