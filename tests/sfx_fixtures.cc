// Builds the self-extracting fixtures: crafted DOS stubs in front of archives made by the real tools.
#include "sfx_fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "e2e_support.h"

namespace {

void put_u16le(std::string& data, std::size_t offset, std::uint32_t value) {
  data[offset] = static_cast<char>(value & 0xFF);
  data[offset + 1] = static_cast<char>(value >> 8 & 0xFF);
}

void put_u32le(std::string& data, std::size_t offset, std::uint32_t value) {
  put_u16le(data, offset, value & 0xFFFF);
  put_u16le(data, offset + 2, value >> 16);
}

// The CRC that LZH headers carry: CRC-16 with the reflected polynomial 0xA001, starting at 0.
std::uint16_t crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// An archive of archive_members() made by `tool` with `add_args` followed by the member names.
std::string tool_archive(const std::string& tool, const std::string& package,
                         std::vector<std::string> add_args, const std::string& archive) {
  scratch_dir work;
  for (const archive_member& m : archive_members()) {
    write_file(work / m.name, m.content);
    add_args.push_back(m.name);
  }
  run_tool(work.path, tool, add_args, package);
  return read_file(work / archive);
}

std::string make_sfx(sfx_kind kind) {
  switch (kind) {
    case SFX_ZIP: {
      std::string zip = tool_archive("zip", "zip", {"-q", "-X", "a.zip"}, "a.zip");
      // zip -A shifts the archive's offsets past the stub, as a real self-extractor has them.
      scratch_dir work;
      write_file(work / "sfx.exe", dos_stub({{0x40, "PKWARE"}}) + zip);
      run_tool(work.path, "zip", {"-q", "-A", "sfx.exe"}, "zip");
      return read_file(work / "sfx.exe");
    }
    case SFX_ARJ:
      return dos_stub({{0x40, "aRJsfX"}}) + tool_archive("arj", "arj", {"a", "a.arj"}, "a.arj");
    case SFX_LHA:
      return dos_stub({{0x24, "LHa's SFX"}}) + lzh_archive(archive_members());
    case SFX_ARC:
      return dos_stub({{0x40, "PKWARE"}, {0x50, "PKARC"}}) +
             tool_archive("arc", "arc", {"a", "a.arc"}, "a.arc");
    case SFX_PAK:
      return dos_stub({{0x40, "NoGate"}}) + tool_archive("arc", "arc", {"a", "a.arc"}, "a.arc");
    case SFX_LHARC_COM:
      return com_stub("LHarc's SFX") + lzh_archive(archive_members());
  }
  throw std::logic_error("unknown fixture kind");
}

}  // namespace

void run_tool(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
              const std::string& package) {
  std::string program = find_host_program(tool);
  if (program.empty())
    throw std::runtime_error(tool + " is not on PATH (Debian package " + package + ")");
  run_result r = run_program(program, args, in_dir(dir));
  if (r.exit_code != 0)
    throw std::runtime_error(tool + " failed with " + std::to_string(r.exit_code) + ":\n" + r.out +
                             r.err);
}

const std::vector<archive_member>& archive_members() {
  static const std::vector<archive_member> members = {
      {"HELLO.TXT", "hello world\n"},
      {"README.DOC", "second file\nwith two lines\n"},
  };
  return members;
}

std::string find_host_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t start = 0;;) {
    std::size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

std::string dos_stub(const placed_texts& texts, std::size_t size) {
  std::string stub(size, '\0');
  stub[0x00] = 'M';
  stub[0x01] = 'Z';
  put_u16le(stub, 0x02, static_cast<std::uint32_t>(size % 512));  // bytes in the last page
  put_u16le(stub, 0x04, static_cast<std::uint32_t>((size + 511) / 512));  // page count
  put_u16le(stub, 0x08, 2);  // header paragraphs
  for (const auto& [offset, text] : texts) stub.replace(offset, text.size(), text);
  return stub;
}

std::string com_stub(const std::string& text, std::size_t size) {
  std::string head(size, '\0');
  head[0] = '\xE9';  // jmp near, over the text to the end of the head
  put_u16le(head, 1, static_cast<std::uint32_t>(size - 3));
  head.replace(3, text.size(), text);
  return head;
}

std::string lzh_archive(const std::vector<archive_member>& members) {
  // 1994-06-15 12:30:00 as a DOS time and date.
  constexpr std::uint32_t DOS_TIME = 12 << 11 | 30 << 5;
  constexpr std::uint32_t DOS_DATE = (1994 - 1980) << 9 | 6 << 5 | 15;
  std::string archive;
  for (const archive_member& m : members) {
    // Level-0 header from the method on: method, sizes, time, attribute, level, name, CRC.
    std::string body(20 + m.name.size() + 2, '\0');
    body.replace(0, 5, "-lh0-");
    put_u32le(body, 5, static_cast<std::uint32_t>(m.content.size()));  // stored size
    put_u32le(body, 9, static_cast<std::uint32_t>(m.content.size()));  // original size
    put_u16le(body, 13, DOS_TIME);
    put_u16le(body, 15, DOS_DATE);
    body[17] = 0x20;  // attribute: archive
    body[18] = 0;     // header level
    body[19] = static_cast<char>(m.name.size());
    body.replace(20, m.name.size(), m.name);
    put_u16le(body, 20 + m.name.size(), crc16(m.content));
    std::uint8_t checksum = 0;
    for (unsigned char byte : body) checksum = static_cast<std::uint8_t>(checksum + byte);
    archive += static_cast<char>(body.size());  // header size, counted from the method on
    archive += static_cast<char>(checksum);
    archive += body + m.content;
  }
  return archive + '\0';
}

const std::string& sfx_file(sfx_kind kind) {
  static std::map<sfx_kind, std::string> made;
  auto it = made.find(kind);
  if (it == made.end()) it = made.emplace(kind, make_sfx(kind)).first;
  return it->second;
}
