// Test-only helpers of the archive format tests.
#include "dos/archive_oracle.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

#include "dos/archive_bytes.h"

byte_vector sample_with_repeats(std::size_t size, unsigned seed) {
  static const char* const words[] = {"MOV ", "AX,", "INT 21h", "\r\n", "PUSH ", "BP", "CALL ",
                                      "Copyright ", "(C) 1989 ", "  ", "DATA", "$"};
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  byte_vector out;
  out.reserve(size);
  while (out.size() < size) {
    const unsigned kind = next() % 10;
    if (kind < 5) {
      const char* word = words[next() % std::size(words)];
      out.insert(out.end(), word, word + std::strlen(word));
    } else if (kind < 7 && out.size() > 16) {
      // A repeat, now and then from far back.
      const std::size_t reach = next() % 8 == 0 ? out.size() : std::min<std::size_t>(out.size(), 3000);
      const std::size_t from = out.size() - 1 - next() % reach;
      const std::size_t length = 3 + next() % 300;
      for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
    } else if (kind < 8) {
      out.insert(out.end(), 1 + next() % 40, static_cast<std::uint8_t>(next()));
    } else {
      for (unsigned i = next() % 64; i > 0; --i) out.push_back(static_cast<std::uint8_t>(next()));
    }
  }
  out.resize(size);
  return out;
}

byte_vector file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return byte_vector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const byte_vector& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

byte_vector shell_output(const std::string& command, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  byte_vector out;
  std::uint8_t buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + got);
  const int ended = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
  return out;
}

byte_source memory_source(const byte_vector& bytes) {
  byte_source source;
  source.size = bytes.size();
  source.read_at = [&bytes](std::uint64_t offset, std::uint8_t* out, std::size_t size) -> long {
    if (offset >= bytes.size()) return 0;
    const std::size_t got = std::min<std::size_t>(size, bytes.size() - offset);
    std::memcpy(out, bytes.data() + offset, got);
    return static_cast<long>(got);
  };
  return source;
}

walk_result walk_members(const packed_format& format, const byte_source& source, walk_cursor cursor) {
  walk_result result;
  packed_member member;
  for (int i = 0; i < 10000; ++i) {
    const member_step step = format.next(source, cursor, member);
    if (step != MEMBER_FOUND) {
      result.last = step;
      return result;
    }
    result.members.push_back(member);
  }
  throw std::runtime_error("the walk does not end");
}

decode_status decode_member(const packed_format& format, const byte_source& source,
                            const packed_member& member, std::size_t limit, byte_vector& out) {
  byte_vector packed;
  const std::uint64_t available =
      member.data_offset < source.size ? std::min(member.packed_size, source.size - member.data_offset) : 0;
  read_exact(source, member.data_offset, static_cast<std::size_t>(available), packed);
  return format.decode(member, packed, limit, out);
}
