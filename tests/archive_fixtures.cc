// Archives for the --archives tests. Test-only.
#include "archive_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "classify/head_builder.h"
#include "e2e_support.h"

namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// Raw deflate data of `prefix`, then `zeros` zero bytes, then `suffix`, made in moments: one
// block of zeros, flushed so that it stands alone, is repeated.
std::string deflate_zeros(const std::string& prefix, std::uint64_t zeros, const std::string& suffix,
                          std::uint32_t& crc) {
  constexpr std::size_t CHUNK = 1 << 20;
  if (zeros % CHUNK != 0) throw std::logic_error("zeros must be whole MiB");
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  auto deflate_part = [&z](const std::string& in, int flush) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, flush) == Z_STREAM_ERROR || z.avail_in != 0) throw std::runtime_error("deflate");
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string zero_chunk(CHUNK, '\0');
  std::string data = deflate_part(prefix, Z_FULL_FLUSH);
  const std::string block = deflate_part(zero_chunk, Z_FULL_FLUSH);
  for (std::uint64_t i = 0; i < zeros / CHUNK; ++i) data += block;
  data += deflate_part(suffix, Z_FINISH);
  deflateEnd(&z);
  auto crc_of = [](const std::string& s) {
    return crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
  };
  const uLong chunk_crc = crc_of(zero_chunk);
  uLong all = crc_of(prefix);
  for (std::uint64_t i = 0; i < zeros / CHUNK; ++i) all = crc32_combine(all, chunk_crc, CHUNK);
  crc = static_cast<std::uint32_t>(crc32_combine(all, crc_of(suffix), static_cast<z_off_t>(suffix.size())));
  return data;
}

// A 512-byte ustar header of a regular file, or of another `type`.
std::string ustar_header(const std::string& name, std::uint64_t size, char type = '0') {
  std::string header(512, '\0');
  auto field = [&header](std::size_t offset, const std::string& text) { header.replace(offset, text.size(), text); };
  char octal[16];
  field(0, name);
  field(100, "0000644");
  field(108, "0000000");
  field(116, "0000000");
  std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
  field(124, octal);
  field(136, "00000000000");
  field(148, "        ");
  header[156] = type;
  field(257, std::string("ustar\0" "00", 8));
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(octal, sizeof octal, "%06o", sum);
  field(148, std::string(octal, 7));
  return header;
}

std::string padded(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

}  // namespace

std::string packed(fixture_format format, const std::vector<archive_member>& members) {
  if (format == PACKED_LZH) return lzh_archive(members);
  scratch_dir work;
  std::vector<std::string> names;
  for (const archive_member& m : members) {
    write_file(work / ("in/" + m.name), m.content);
    names.push_back(m.name);
  }
  struct { const char* tool; const char* package; std::vector<std::string> args; } how;
  switch (format) {
    case PACKED_ZIP: how = {"zip", "zip", {"-q", "-X", "../out.bin"}}; break;
    case PACKED_7Z: how = {"bsdtar", "libarchive-tools", {"-cf", "../out.bin", "--format", "7zip"}}; break;
    case PACKED_ISO: how = {"bsdtar", "libarchive-tools", {"-cf", "../out.bin", "--format", "iso9660"}}; break;
    case PACKED_TAR: how = {"bsdtar", "libarchive-tools", {"-cf", "../out.bin", "--format", "ustar"}}; break;
    case PACKED_TAR_GZ: how = {"bsdtar", "libarchive-tools", {"-czf", "../out.bin", "--format", "ustar"}}; break;
    case PACKED_TAR_BZ2: how = {"bsdtar", "libarchive-tools", {"-cjf", "../out.bin", "--format", "ustar"}}; break;
    case PACKED_TAR_XZ: how = {"bsdtar", "libarchive-tools", {"-cJf", "../out.bin", "--format", "ustar"}}; break;
    case PACKED_CAB: how = {"gcab", "gcab", {"-c", "../out.bin"}}; break;
    case PACKED_LZH: break;
  }
  how.args.insert(how.args.end(), names.begin(), names.end());
  run_tool(work / "in", how.tool, how.args, how.package);
  return read_file(work / "out.bin");
}

std::string zip_with_names(const std::vector<archive_member>& members,
                           const std::vector<std::string>& stored_names) {
  scratch_dir work;
  std::vector<std::string> args = {"-cf", "../out.bin", "--format", "zip", "-P"};
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string file = "F" + std::to_string(i);
    write_file(work / ("in/" + file), members[i].content);
    // A whole-name substitution; "|" stands in no test name.
    args.push_back("-s");
    args.push_back("|^" + file + "$|" + stored_names[i] + "|");
  }
  for (std::size_t i = 0; i < members.size(); ++i) args.push_back("F" + std::to_string(i));
  run_tool(work / "in", "bsdtar", args, "libarchive-tools");
  return read_file(work / "out.bin");
}

namespace {
const std::string CURRENT_HEADING = "\nDirectory: <current>\n";
}  // namespace

void expect_listed_as_loose(const std::string& loose_output, const std::vector<std::string>& args,
                            const std::string& name, const std::string& archive) {
  expect_archive_listing(name, archive, args, listing_under(loose_output, name + "\\"));
}

std::vector<archive_member> example_files() {
  std::vector<archive_member> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(EXID_EXAMPLE_TREE)) {
    if (entry.is_regular_file())
      files.push_back({entry.path().filename().string(), read_file(entry.path().string())});
  }
  std::sort(files.begin(), files.end(),
            [](const archive_member& a, const archive_member& b) { return a.name < b.name; });
  return files;
}

std::string loose_listing(const std::string& loose, const std::vector<std::string>& args) {
  run_result expected = run_program(EXID, args, in_dir(loose));
  if (expected.exit_code != 0 || expected.out.find(ENGLISH_BANNER + CURRENT_HEADING) != 0) {
    ADD_FAILURE() << "the loose files are not listed under one heading: " << expected.out;
    return "";
  }
  return expected.out;
}

std::string listing_under(std::string loose_output, const std::string& prefix) {
  if (loose_output.empty()) return "";
  return loose_output.replace(ENGLISH_BANNER.size(), CURRENT_HEADING.size(),
                              "\nDirectory: " + prefix + "\n");
}

void expect_archive_listing(const std::string& name, const std::string& archive,
                            std::vector<std::string> args, const std::string& expected) {
  scratch_dir dir;
  write_file(dir / name, archive);
  args.push_back("--archives");
  run_result r = run_program(EXID, args, in_dir(dir.path));
  EXPECT_EQ(expected, r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.exit_code);
}

archive_member plain_exe(const std::string& name) {
  head_builder file = exe(4000);
  file.put(0x200, "\xB8\x00\x4C\xCD\x21");
  return {name, file.str()};
}
archive_member pklite_exe(const std::string& name) {
  return {name, exe(42166).put(0x1C, "\x0F\x10PKLITE").str()};
}
archive_member plain_com(const std::string& name) { return {name, com(1200).str()}; }

std::string columns(const std::string& name, std::size_t size) {
  std::size_t dot = name.rfind('.');
  char text[300];
  std::snprintf(text, sizeof text, "%-8s %-3s  %6zu", name.substr(0, dot).c_str(),
                dot == std::string::npos ? "" : name.substr(dot + 1).c_str(), size);
  return text;
}

std::string plain_exe_line(const std::string& name) {
  return columns(name, 4000) + "    -   is a normal (or self-extracting) EXECute file\n";
}
std::string pklite_line(const std::string& name) {
  return columns(name, 42166) + "    -   is a PKlite file, version 1.15\n";
}
std::string plain_com_line(const std::string& name) {
  return columns(name, 1200) + "    -   is a normal (or self-extracting) COMmand file\n";
}
std::string heading(const std::string& prefix) { return "\nDirectory: " + prefix + "\n"; }

std::string zip_bomb(const std::string& first, std::uint64_t zeros, const archive_member& second) {
  std::uint32_t crc = 0;
  const std::string data = deflate_zeros("", zeros, "", crc);
  const std::uint32_t second_crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(second.content.data()), static_cast<uInt>(second.content.size())));
  std::string zip, directory;
  auto add = [&](const std::string& name, std::uint16_t method, std::uint32_t member_crc,
                 const std::string& stored, std::uint64_t size) {
    const std::size_t offset = zip.size();
    std::string fields;
    put_le(fields, 20, 2);            // version needed
    put_le(fields, 0, 2);             // flags
    put_le(fields, method, 2);
    put_le(fields, 0, 4);             // time and date
    put_le(fields, member_crc, 4);
    put_le(fields, stored.size(), 4);
    put_le(fields, size, 4);
    put_le(fields, name.size(), 2);
    put_le(fields, 0, 2);             // extra field length
    zip += std::string("PK\3\4", 4) + fields + name + stored;
    std::string central = std::string("PK\1\2", 4);
    put_le(central, 20, 2);           // version made by
    central += fields;
    put_le(central, 0, 2);            // comment length
    put_le(central, 0, 2);            // disk number
    put_le(central, 0, 2);            // internal attributes
    put_le(central, 0, 4);            // external attributes
    put_le(central, offset, 4);
    directory += central + name;
  };
  add(first, 8, crc, data, zeros);
  add(second.name, 0, second_crc, second.content, second.content.size());
  const std::size_t directory_offset = zip.size();
  zip += directory;
  std::string end = std::string("PK\5\6", 4);
  put_le(end, 0, 4);                  // disk numbers
  put_le(end, 2, 2);
  put_le(end, 2, 2);
  put_le(end, directory.size(), 4);
  put_le(end, directory_offset, 4);
  put_le(end, 0, 2);
  return zip + end;
}

std::string tar_gz_bomb(const std::string& first, std::uint64_t zeros, const archive_member& second) {
  // The zeros of the first member run on into its padding (none: whole MiB), then the second
  // member and the two zero blocks that end the archive.
  const std::string suffix = ustar_header(second.name, second.content.size()) +
                             padded(second.content) + std::string(1024, '\0');
  std::uint32_t crc = 0;
  const std::string data = deflate_zeros(ustar_header(first, zeros), zeros, suffix, crc);
  std::string gz = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + data;
  put_le(gz, crc, 4);
  put_le(gz, (512 + zeros + suffix.size()) & 0xFFFFFFFF, 4);
  return gz;
}

std::string tar_gz_of_folders(std::size_t folders, int times) {
  std::string headers;
  char name[32];
  for (std::size_t i = 0; i < folders; ++i) {
    std::snprintf(name, sizeof name, "F%07zu/", i);
    headers += ustar_header(name, 0, '5');
  }
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string member(deflateBound(&z, headers.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(headers.data());
  z.avail_in = static_cast<uInt>(headers.size());
  z.next_out = reinterpret_cast<Bytef*>(member.data());
  z.avail_out = static_cast<uInt>(member.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  member.resize(member.size() - z.avail_out);
  deflateEnd(&z);
  std::string gz;
  for (int i = 0; i < times; ++i) gz += member;
  return gz;
}

namespace {

// `value` as a 7z number: a first byte whose leading one bits count the bytes that follow.
void put_7z_number(std::string& out, std::uint64_t value) {
  int extra = 0;
  while (extra < 8 && value >= std::uint64_t{1} << (7 * (extra + 1))) ++extra;
  const unsigned high = extra == 8 ? 0 : static_cast<unsigned>(value >> (8 * extra));
  out += static_cast<char>((0xFF00u >> extra & 0xFF) | high);
  put_le(out, value, extra);
}

std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

std::string seven_zip_of_empty_files(std::size_t count) {
  // The header alone: every member an empty file named "a", no stream of data at all.
  std::string bits((count + 7) / 8, '\xFF');
  std::string names;
  for (std::size_t i = 0; i < count; ++i) names += std::string("a\0\0\0", 4);
  std::string header = "\x01\x05";  // the header, its files
  put_7z_number(header, count);
  for (char property : {'\x0E', '\x0F'}) {  // every member an empty stream, every one a file
    header += property;
    put_7z_number(header, bits.size());
    header += bits;
  }
  header += '\x11';  // the names, kept here
  put_7z_number(header, names.size() + 1);
  header += '\0';
  header += names;
  header += std::string("\0\0", 2);
  std::string start;
  put_le(start, 0, 8);  // the header right after the signature
  put_le(start, header.size(), 8);
  put_le(start, crc_of(header), 4);
  std::string archive("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  put_le(archive, crc_of(start), 4);
  return archive + start + header;
}

std::string with_xz_dictionary(std::string xz, unsigned dictionary_byte) {
  // The block header after the 12-byte stream header: its size, its flags, the sizes they
  // announce, then the first filter's id, the size of its properties and (LZMA2) the one byte.
  if (xz.size() < 16) throw std::logic_error("no xz block");
  const std::size_t size = (static_cast<unsigned char>(xz[12]) + 1u) * 4;
  const unsigned flags = static_cast<unsigned char>(xz[13]);
  std::size_t at = 14;
  for (unsigned announced : {0x40u, 0x80u}) {
    if ((flags & announced) == 0) continue;
    while (static_cast<unsigned char>(xz[at]) & 0x80) ++at;
    ++at;
  }
  if (xz[at] != '\x21' || xz[at + 1] != '\x01') throw std::logic_error("first filter not LZMA2");
  xz[at + 2] = static_cast<char>(dictionary_byte);
  std::string crc;
  put_le(crc, crc_of(xz.substr(12, size - 4)), 4);
  xz.replace(12 + size - 4, 4, crc);
  return xz;
}
