// Writes the example tree: one crafted file head for each category EXID tells apart.
// The files are not real packed programs: each carries only the bytes EXID looks at.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "classify/head_builder.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const head_builder& file) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data.data()),
            static_cast<std::streamsize>(file.data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example_tree DIRECTORY\n");
    return 2;
  }
  const fs::path root = argv[1];
  fs::remove_all(root);

  // Plain programs, overlays and misnamed files.
  head_builder plain = exe(4000);
  plain.put(0x200, "\xB8\x00\x4C\xCD\x21");
  write(root / "HELLO.EXE", plain);
  head_builder overlay = plain;
  overlay.announce(2500);
  write(root / "GAME.EXE", overlay);
  head_builder truncated = plain;
  truncated.announce(5000);
  write(root / "CUT.EXE", truncated);
  write(root / "README.EXE", head_builder().put(0, "This is a text file, not a program.\r\n"));
  write(root / "HELLO.COM", com(1200));
  write(root / "REALEXE.COM", exe(3000));

  // Executable packers and the password protector.
  const fs::path packers = root / "PACKERS";
  write(packers / "TOOL.EXE", exe(42166).put(0x1C, "\x0F\x10PKLITE"));
  write(packers / "PKCOMM.EXE", exe(30000).put(0x1C, "\x0F\x11PKLITE"));
  write(packers / "PKHACK.EXE", exe(9000).put(0x100, "\x33\xF6\xAD\x95\xBA\x10"));
  write(packers / "LOCKED.EXE", exe(6000).put(0x20, "Decryptor"));
  write(packers / "SCRNCH.EXE", exe(7000).put(0x200, "\xEB\x13\x73\x43\x68"));
  write(packers / "LZEXE.EXE", exe(12000).put(0x1C, "LZ91"));
  write(packers / "DIET.EXE", exe(8000).put(0x14, "\x03\x00\x00\x00\x1C"));
  write(packers / "DIETHACK.EXE", exe(8000).put(0x20, "\xFC\x06\x1E\x0E\x8C\xC8\x01"));
  // TINYPROG: a near jump at 0x20 to code starting 1A EB .. .. 00 54 5A.
  write(packers / "TINY.EXE",
        exe(5000).put(0x20, "\xE9\x1E\x01").put(0x140, "\x1A\xEB\x00\x00\x00TZ"));
  // EXEPACK and PACK: the first instruction (header 2 paragraphs, CS 0, IP 0 = offset 0x20).
  write(packers / "EXEPACK.EXE", exe(10000).put(0x20, "\x8C\xC0"));
  write(packers / "PACK.EXE", exe(10000).put(0x20, "\xEB\x08"));
  write(packers / "WINAPP.EXE", exe(20000).put_u16le(0x3C, 0x400).put(0x400, "NE"));
  write(packers / "PKLITE.COM", com(9000).put(0x20, "PKLITE").put(0x2C, "\x0E\x10"));
  write(packers / "PKCOMM.COM", com(9000).put(0x20, "PKLITE").put(0x2C, "\x0E\x11"));
  write(packers / "PKHACK.COM", com(4000).put(0x30, "\xBA\x5F\x01\xCD\x21\xCD\x20\x90"));
  write(packers / "LOCKED.COM", com(3000).put(0x10, "Decryptor"));
  write(packers / "DIET.COM", com(3000).put(0x1A, "\xAD\xAD\x8B\xE8\xB2\x10"));
  write(packers / "SHRINK.COM", com(3000).put(0, "\x50\x9C\xFC\xBE\x1F").put(0x10, "\x0E\x1C\x01\xBE"));
  write(packers / "ICE.COM", com(3000).put(0x10, "\xFE\x8B\x0E\x08\x01\x8B\x16\x02\x01\xB8\x77"));
  write(packers / "SCRNCH.COM", com(3000).put(0, "\xEB\x13\x73\x43\x65"));

  // Self-extracting archives: found with /A (or /O, /V).
  const fs::path archives = root / "ARCHIVES";
  write(archives / "ZIPSFX.EXE", exe(15000).put(0x300, "PKWARE"));
  write(archives / "ARCSFX.EXE", exe(15000).put(0x300, "PKWARE PKARC"));
  write(archives / "ARJSFX.EXE", exe(15000).put(0x100, "aRJsfX"));
  write(archives / "LHARCSFX.EXE", exe(15000).put(0x30, "LHarc"));
  write(archives / "LHASFX.EXE", exe(15000).put(0x30, "LHa's SFX"));
  write(archives / "PAKSFX.EXE", exe(15000).put(0x800, "NoGate"));
  write(archives / "DWCSFX.EXE", exe(15000).put(0x800, "DWC -"));
  write(archives / "ZOOSFX.EXE", exe(15000).put(0x800, "Sez"));
  write(archives / "LARCSFX.EXE", exe(15000).put(0x30, "LARC"));
  write(archives / "HYPERSFX.EXE", exe(15000).put(0x800, "Hyper"));
  write(archives / "TEXTSFX.EXE", exe(15000).put(0x200, "\xEB\x13\x73\x43\x00"));
  write(archives / "OLD" / "LHARCSFX.COM", com(2000).put(0x80, "LHarc"));
  write(archives / "OLD" / "LARCSFX.COM", com(2000).put(0x80, "LARC"));
  write(archives / "OLD" / "TEXTSFX.COM", com(2000).put(0, "\xEB\x13\x73\x43\x68"));
  return 0;
}
