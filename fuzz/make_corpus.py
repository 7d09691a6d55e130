#!/usr/bin/env python3
"""Writes the seed corpus of crafted heads into fuzz/corpus/<target>/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def head(size=0, *puts):
    data = bytearray(size)
    for offset, raw in puts:
        if len(data) < offset + len(raw):
            data.extend(bytes(offset + len(raw) - len(data)))
        data[offset:offset + len(raw)] = raw
    return bytes(data)


def u16(value):
    return struct.pack('<H', value & 0xFFFF)


def mz(size=0x40, paragraphs=0, checksum=0, ip=0, cs=0, relocations=0, *puts):
    fields = [(0, b'MZ'), (0x08, u16(paragraphs)), (0x12, u16(checksum)), (0x14, u16(ip)),
              (0x16, u16(cs)), (0x18, u16(relocations))]
    return head(size, *fields, *puts)


MARK = b'\x1A\xEB\x00\x00\x00TZ'
STARTUP = b'\x89\x16\x35\x02\xB4\x30\xCD\x21\x8B\x2E\x02'

EXE = {
    'plain': mz(),
    'pklite_commercial': mz(0x40, 0, 0, 0, 0, 0, (0x1D, b'\x11PKLITE')),
    'pklite_hacked': mz(0x100, 0, 0, 0, 0, 0, (0x80, b'\x33\xF6\xAD\x95\xBA\x10')),
    'decryptor': mz(0x80, 0, 0, 0, 0, 0, (49, b'Decryptor')),
    'scrnch': mz(0x210, 0, 0, 0, 0, 0, (0x200, b'\xEB\x13\x73\x43\x68')),
    'arc_code': mz(0x510, 0, 0, 0, 0, 0, (0x500, b'\x75\x1B\x83\x3E\xC0\x26\x18\x7D')),
    'arc_code_early': mz(0x60, 0, 0, 0, 0, 0, (0x50, b'\x33\x11\xE2\xEE\x3B\x16\xB2')),
    'pkware_pkarc': mz(0x400, 0, 0, 0, 0, 0, (0x100, b'PKWARE'), (0x300, b'PKARC')),
    'lha_sfx': mz(0x80, 0, 0, 0, 0, 0, (0x40, b"LHa's SFX")),
    'arj_sfx': mz(0x400, 0, 0, 0, 0, 0, (0x300, b'aRJsfX')),
    'startup_lz': mz(0x80, 0, 0, 0, 0, 0, (0x1C, b'LZ'), (0x40, STARTUP)),
    'diet_header': mz(0x40, 0, 0, 3, 0, 0x1C),
    'diet_dlz': mz(0x60, 0, 0x899D, 0, 0, 0, (0x57, b'dlz')),
    'diet_code': mz(0x40, 0, 0, 0, 0, 0, (0x20, b'\xFC\x06\x1E\x0E\x8C\xC8\x01')),
    'lzexe': mz(0x40, 0, 0, 0, 0, 0, (0x1C, b'LZ')),
    'archive_texts': mz(0x200, 0, 0, 0, 0, 0, (0x60, b'NoGate'), (0x80, b'DWC -'),
                        (0xA0, b'Sez'), (0xC0, b'Hyper'), (0x48, b'OverWrite')),
    'tinyprog': mz(0x110, 0, 0, 0, 0, 0, (0x20, b'\xE9' + u16(0x100 - 0x22)), (0x100, MARK)),
    'tinyprog_far': mz(0x2010, 0, 0, 0, 0, 0, (0x20, b'\xE9' + u16(0x2000 - 0x22)),
                       (0x2000, MARK)),
    'new_exe': mz(0x90, 0, 0, 0, 0, 0, (0x3C, u16(0x80)), (0x80, b'NE')),
    'new_exe_far': mz(0x1010, 0, 0, 0, 0, 0, (0x3C, u16(0x1000)), (0x1000, b'NE')),
    'pe_cut': mz(0x84, 0, 0, 0, 0, 0, (0x3C, u16(0x82)), (0x82, b'PE\0\0')),
    'lx_far': mz(0x1010, 0, 0, 0, 0, 0, (0x3C, u16(0x1000)), (0x1000, b'LX')),
    'le_exepack': mz(0x130, 2, 0, 0x100, 0, 0, (0x3C, u16(0x80)), (0x80, b'LE'), (0x120, b'\x8C\xC0')),
    'exepack': mz(0x130, 2, 0, 0x100, 0, 0, (0x120, b'\x8C\xC0')),
    'pack_far': mz(0x1010, 0x100, 0, 0, 0, 0, (0x1000, b'\xEB\x08')),
    'short': head(0x17, (0, b'MZ')),
}

COM = {
    'plain': head(0x96, (0, b'\xB4\x09')),
    'misnamed': head(0x40, (0, b'MZ')),
    'pklite': head(0x96, (0x2D, b'\x11'), (0x40, b'PKlite')),
    'pklite_hacked': head(0x96, (0x20, b'\xBA\x5F\x01\xCD\x21\xCD\x20\x90')),
    'decryptor': head(0x96, (30, b'Decryptor')),
    'diet': head(0x96, (0x1A, b'\xAD\xAD\x8B\xE8\xB2\x10')),
    'diet_dlz': head(0x96, (0, b'\xBE'), (0x23, b'dlz')),
    'shrink': head(0x96, (0, b'\x50\x9C\xFC\xBE\x1F'), (0x10, b'\x0E\x1C\x01\xBE')),
    'ice': head(0x96, (0x10, b'\xFE\x8B\x0E\x08\x01\x8B\x16\x02\x01\xB8\x77')),
    'scrnch_text': head(0x96, (0x16, b'Out of memory'), (0x26, b'\x8C')),
    'scrnch_code': head(0x96, (0, b'\xEB\x13\x73\x43\x65')),
    'lharc': head(0x258, (50, b'LARC'), (100, b'LHarc')),
    'overwrite': head(0x258, (0x200, b'Overwrite')),
}

SEARCH = {
    # list 14 is the LHARC/LHA list, 16 the Overwrite list, 3 "Decryptor"
    'lharc_list': bytes([14]) + u16(80) + head(80, (12, b"LH's SFX"), (40, b'LHarc')),
    'overwrite_case': bytes([16]) + u16(80) + head(80, (10, b'OVERWRITE'), (40, b'OverWrite')),
    'decryptor_edge': bytes([3]) + u16(50) + head(58, (49, b'Decryptor')),
    'startup_code': bytes([2]) + u16(97) + head(120, (3, b'\x89\x16'), (86, STARTUP)),
}

# Targets for the splitter: the flag byte (1: DOS limits, 0: the host's), then the target.
TARGETS = {
    'empty': b'', 'drive': b'C:', 'drive_root': b'C:\\', 'root': b'\\', 'parent': b'..',
    'sub': b'SUB', 'sub_slash': b'SUB/', 'name_only': b'PROG', 'sub_exe': b'SUB\\*.EXE',
    'file': b'sub\\prog.exe', 'drive_com': b'C:*.com', 'bad_ext': b'*.BAT',
    'long_ext': b'*.EXEC', 'long_name': b'LONGFILENAME.EXE', 'lone_dot': b'PROG.',
    'drive_parent': b'C:..', 'sub_parent': b'SUB\\..', 'dot_name': b'..EXE',
    'blanks': b'  SUB\\*.C??', 'colons': b'a:b:c.e*', 'dots': b'a.b\\x.tar.gz',
    'dot_dir_ext': b'x\\...', 'padded_ext': b'kkk.E* ',
    'past_80': b'x' * 76 + b'\\NAME.EXE',
    'past_4096': b'  ' + b'd' * 4090 + b'/SUB\\LONGFILENAME.EXE',
}

# Pattern, a zero byte, then the name.
NAMES = {
    'star_dot_star': (b'*.*', b'PROG.EXE'), 'exe': (b'*.EXE', b'prog.exe'),
    'question_inside': (b'P?OG.EXE', b'POG.EXE'), 'question_end': (b'PROG?.EXE', b'PROG.EXE'),
    'mixed': (b'PR*.E?E', b'Prog.Exe'), 'literal_case': (b'mIXED.eXE', b'Mixed.Exe'),
    'star_no_dot': (b'*', b'progexe'), 'star_trailing_dot': (b'*', b'file.'),
    'dot_file': (b'*.*', b'.hidden.exe'), 'two_dots': (b'A.B.*', b'a.b.exe'),
    'backtrack': (b'*A*B.EXE', b'xAyAzB.EXE'), 'high_bytes': (b'\xC9*.EXE', b'\xE9T.EXE'),
    'wildcards_in_name': (b'A?C.EXE', b'A*C.EXE'),
}


def write(target, seeds):
    directory = os.path.join(HERE, 'corpus', target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), 'wb') as out:
            out.write(data)


# EXE inputs: flags, bytes read, file. Each head is given whole, then cut to 0x40 bytes
# read so that the read-aheads reach into the file, with and without the sfx tests.
write('classify_exe', {f'{name}_{flags}_{"all" if n == 0xFFFF else hex(n)}':
                       bytes([flags]) + u16(n) + data
                       for name, data in EXE.items() for flags in (0, 1) for n in (0xFFFF, 0x40)})
write('classify_com', {f'{name}_{flags}': bytes([flags]) + data
                       for name, data in COM.items() for flags in (0, 1)})
write('find_signature', SEARCH)
write('target_split', {f'{name}_{flags}': bytes([flags]) + target
                       for name, target in TARGETS.items() for flags in (0, 1)})
write('dos_wildcard', {name: pattern + b'\0' + entry for name, (pattern, entry) in NAMES.items()})
