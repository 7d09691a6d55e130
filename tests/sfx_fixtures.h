// Self-extracting files for the archive listing tests, made at test time from real archives. Test-only.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A file put into every fixture archive.
struct archive_member {
  std::string name;
  std::string content;
};

// The files that every fixture archive holds, in the order they were added.
const std::vector<archive_member>& archive_members();

// Runs the tool `tool` found on PATH in `dir`; throws with its output unless it exits with 0
// (`package` is the Debian package to name then).
void run_tool(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
              const std::string& package);
// Full path of the executable `name` in the first PATH directory holding it; "" when none does.
std::string find_host_program(const std::string& name);

// Texts to put into a crafted head, each at its offset.
using placed_texts = std::vector<std::pair<std::size_t, std::string>>;

// An MZ stub of `size` bytes (a multiple of 512) whose header announces exactly
// `size` bytes, zero-filled except for the header fields and `texts`.
std::string dos_stub(const placed_texts& texts, std::size_t size = 0x200);
// The head of a COM program: a near jump over `text`, zero-padded to `size` bytes.
std::string com_stub(const std::string& text, std::size_t size = 0x100);

// A stored (-lh0-), level-0 LZH archive of `members`, closed by its end byte.
std::string lzh_archive(const std::vector<archive_member>& members);

// The self-extracting files the fixtures make.
enum sfx_kind {
  SFX_ZIP,        // "PKWARE" in an MZ stub, then a zip archive with its offsets adjusted
  SFX_ARJ,        // "aRJsfX" in an MZ stub, then an arj archive
  SFX_LHA,        // "LHa's SFX" in an MZ stub, then an LZH archive
  SFX_ARC,        // "PKWARE" and "PKARC" in an MZ stub, then an arc archive
  SFX_PAK,        // "NoGate" in an MZ stub, then an arc archive
  SFX_LHARC_COM,  // a COM head naming "LHarc", then an LZH archive
};

// The size of each stub, the part of an EXE fixture that its MZ header announces.
inline constexpr std::size_t SFX_STUB_SIZE = 0x200;

// The bytes of the self-extracting file of `kind`, holding archive_members().
// Made with the real archivers once per process; throws when one is missing or fails.
const std::string& sfx_file(sfx_kind kind);
