#!/usr/bin/env python3
"""Writes the smallest installer stand-in the build step accepts: a 64-bit
Windows console program (x86-64, PE32+) whose one code section returns 0,
with NOTE after the code so that two stand-ins can differ.

Usage: pe_stand_in.py OUT [NOTE]   (OUT's folder is made if need be)

The same bytes as installer_stand_in() of the host tests (tests/host/
test_support.cpp), for the fixture packages that CMake and the shell tests
make: CMake cannot write a NUL byte.
"""
import os
import struct
import sys

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
CODE = b"\x31\xC0\xC3"  # xor eax, eax; ret


def round_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def stand_in(note=b""):
    code = CODE + note
    signature, optional_size = 0x40, 240
    coff = signature + 4
    optional = coff + 20
    table = optional + optional_size
    headers_size = round_up(table + 40, FILE_ALIGNMENT)
    raw_size = round_up(len(code), FILE_ALIGNMENT)
    image_size = SECTION_ALIGNMENT + round_up(len(code), SECTION_ALIGNMENT)

    out = bytearray(headers_size)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, signature)
    out[signature:signature + 4] = b"PE\0\0"
    # x86-64, one section, an executable image that is large-address aware
    struct.pack_into("<HHIIIHH", out, coff, 0x8664, 1, 0, 0, 0, optional_size, 0x0022)
    struct.pack_into("<HBBIIIII", out, optional, 0x20B, 2, 40, raw_size, 0, 0, SECTION_ALIGNMENT, SECTION_ALIGNMENT)
    struct.pack_into("<QII", out, optional + 24, 0x140000000, SECTION_ALIGNMENT, FILE_ALIGNMENT)
    struct.pack_into("<HHHHHHI", out, optional + 40, 6, 0, 0, 0, 6, 0, 0)
    # image size, header size, no checksum, console, NX compatible and terminal-server aware
    struct.pack_into("<IIIHH", out, optional + 56, image_size, headers_size, 0, 3, 0x8100)
    struct.pack_into("<QQQQII", out, optional + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    struct.pack_into("<8sIIIIIIHHI", out, table, b".text", len(code), SECTION_ALIGNMENT, raw_size, headers_size,
                     0, 0, 0, 0, 0x60000020)
    return bytes(out) + code + bytes(raw_size - len(code))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    note = sys.argv[2].encode("utf-8") if len(sys.argv) == 3 else b""
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "wb") as out:
        out.write(stand_in(note))


if __name__ == "__main__":
    main()
