#!/usr/bin/env python3
"""Writes ZIP files crafted to make a reader of shrunk members work long for few bytes, for
timing `exid /D --archives` on them:
  CLEARS.ZIP   one shrunk member of 8 MB that is nothing but partial clears;
  SHARED.ZIP   65,535 members whose central directory entries all name one 8 MB stream."""

import os
import struct
import sys
import zlib


def nine_bit_codes(codes):
    out, held, count = bytearray(), 0, 0
    for code in codes:
        held |= code << count
        count += 9
        while count >= 8:
            out.append(held & 0xFF)
            held >>= 8
            count -= 8
    if count:
        out.append(held & 0xFF)
    return bytes(out)


def zip_archive(name, packed, size, entries):
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 1, 0, 0, 0, len(packed), size,
                        len(name), 0) + name
    entry = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, 0, 1, 0, 0, 0, len(packed),
                        size, len(name), 0, 0, 0, 0, 0, 0) + name
    body = local + packed
    directory = entry * entries
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, len(directory),
                      len(body), 0)
    return body + directory + end


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_hostile_zips.py OUTPUT_DIRECTORY")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    size = 8_000_000
    clears = nine_bit_codes([ord("M"), ord("Z")] + [256, 2] * (size * 8 // 18))
    with open(os.path.join(out, "CLEARS.ZIP"), "wb") as f:
        f.write(zip_archive(b"A.EXE", clears, 100_000, 1))
    shared = nine_bit_codes([ord("M"), ord("Z")]) + bytes(size)
    with open(os.path.join(out, "SHARED.ZIP"), "wb") as f:
        f.write(zip_archive(b"A.EXE", shared, 64, 65535))


if __name__ == "__main__":
    main()
