// Archives for the --archives tests, made at test time by Debian's archivers (bsdtar, zip,
// gcab), the stored LZH writer, and zlib for the compression bombs. Test-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sfx_fixtures.h"

// The formats the fixtures are made in.
enum fixture_format {
  PACKED_ZIP,      // zip
  PACKED_7Z,       // bsdtar --format 7zip
  PACKED_ISO,      // bsdtar --format iso9660
  PACKED_TAR,      // bsdtar --format ustar
  PACKED_TAR_GZ,   // bsdtar -z
  PACKED_TAR_BZ2,  // bsdtar -j
  PACKED_TAR_XZ,   // bsdtar -J
  PACKED_CAB,      // gcab
  PACKED_LZH,      // the stored (-lh0-) writer
};

// The bytes of an archive in `format` holding `members` (paths with "/"), added in this order.
std::string packed(fixture_format format, const std::vector<archive_member>& members);
// A ZIP archive made by bsdtar, whose member names are `stored_names` in the order of
// `members` (so names the file system cannot hold, such as "../../etc/X.EXE", can be stored).
std::string zip_with_names(const std::vector<archive_member>& members,
                           const std::vector<std::string>& stored_names);

// Every file of the example tree, flattened (their names differ), in name order.
std::vector<archive_member> example_files();

// The output of `exid ARGS` run in `loose`, where the files lie loose under the heading
// "<current>"; empty, with a test failure, when the run does not list them so.
std::string loose_listing(const std::string& loose, const std::vector<std::string>& args);
// That output with the files moved under the heading "Directory: PREFIX": how the same files
// are listed from an archive.
std::string listing_under(std::string loose_output, const std::string& prefix);

// Runs `exid ARGS --archives` in a scratch folder that holds `archive` alone, as `name`, and
// checks that it lists `expected` without a warning and exits 0.
void expect_archive_listing(const std::string& name, const std::string& archive,
                            std::vector<std::string> args, const std::string& expected);

// Crafted programs and the report lines they give without the self-extractor tests.
archive_member plain_exe(const std::string& name);
archive_member pklite_exe(const std::string& name);
archive_member plain_com(const std::string& name);
// The columns of a report line: name, extension and size.
std::string columns(const std::string& name, std::size_t size);
std::string plain_exe_line(const std::string& name);
std::string pklite_line(const std::string& name);
std::string plain_com_line(const std::string& name);
// The heading of the files listed from `prefix` ("GAMES\\OLD.ZIP\\").
std::string heading(const std::string& prefix);
// Checks that `exid ARGS --archives`, run in a directory holding only the archive `name`
// (bytes `archive`), lists its members as `loose_output` lists the files loose, with no
// warning and exit code 0.
void expect_listed_as_loose(const std::string& loose_output, const std::vector<std::string>& args,
                            const std::string& name, const std::string& archive);

// A ZIP archive of two members: `first` holding `zeros` zero bytes, deflated, then `second`.
std::string zip_bomb(const std::string& first, std::uint64_t zeros, const archive_member& second);
// A 7z archive of `count` empty files, its header not compressed.
std::string seven_zip_of_empty_files(std::size_t count);
// The .xz data `xz` with the dictionary size its first block announces set to the LZMA2
// property byte `dictionary_byte` (2^(12 + byte / 2) bytes, times 1.5 for an odd byte).
std::string with_xz_dictionary(std::string xz, unsigned dictionary_byte);
// A gzip stream of `times` members, each the ustar headers of `folders` folders alone.
std::string tar_gz_of_folders(std::size_t folders, int times);
// A gzip-compressed ustar archive of the same two members.
std::string tar_gz_bomb(const std::string& first, std::uint64_t zeros, const archive_member& second);
