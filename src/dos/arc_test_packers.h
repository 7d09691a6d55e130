// Packers for the ARC and PAK methods that no Debian program writes, and an archive builder,
// so that the decoders meet streams not of their own making. Test-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using byte_string = std::vector<std::uint8_t>;

// The CRC-16 (polynomial 0xA001, reflected, from 0) that ARC keeps of a member's bytes.
std::uint16_t arc_crc16(const byte_string& data);

// The run-length code: runs of 3 to 255 of a byte as byte, 0x90, count; 0x90 itself as 0x90 0.
byte_string pack_runs(const byte_string& data);
// 12-bit codes into the hashed table of methods 5 to 7 (`fast`: the hash of method 7).
byte_string crunch_hashed(const byte_string& data, bool fast);
// Crushed (PAK method 10) without its run-length stage; nothing when the packer's model cannot
// make the input's bytes with the codes it has.
std::optional<byte_string> crush(const byte_string& data);
// Distilled (PAK method 11): a balanced tree of bytes, the end and matches of 3 to 60 bytes.
byte_string distill(const byte_string& data);

// One member of a built archive.
struct arc_test_member {
  std::string name;
  int method = 2;
  byte_string packed;        // the member's data as stored
  std::uint32_t size = 0;    // the original size
  std::uint16_t crc = 0;
};
// The member with `method` made from `data` by the packers above (methods 1, 2, 3, 5, 6, 7,
// 10, 11).
arc_test_member make_arc_member(const std::string& name, int method, const byte_string& data);
// The archive of `members`, ended by the end marker.
byte_string build_arc(const std::vector<arc_test_member>& members);
