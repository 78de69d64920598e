#!/usr/bin/env python3
"""Writes a copy of a PE image padded with zero bytes to a multiple of 8, its
header's checksum set for the new length.

Stripping with a debug link leaves a COFF string table at the end of the file
whose length can be odd. The checksum algorithm sums 16-bit words, and tools
disagree on what to do with a last odd byte, so signing tools warn about a
checksum that the linker computed correctly. At a multiple of 8 every tool
reads the same words, and an Authenticode certificate table (which starts on
an 8-byte boundary) can follow directly. Only bytes after the last one of the
image are added; the checksum field is the only byte that changes inside.

The image is read and the copy written whole, never the image changed in
place: the build runs this through by_rename.py, so the padded image gets
its name only once it is complete.

Usage: round_pe_length.py IMAGE PADDED
"""
import array
import struct
import sys


def pe_checksum(data: bytes, field: int) -> int:
    """The image's checksum: its 16-bit little-endian words (the checksum
    field read as zero) added with end-around carry, plus its length. Folding
    the carries once at the end gives the same value as folding at each step."""
    words = array.array("H", data[:field] + bytes(4) + data[field + 4:])
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words)
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main() -> int:
    if len(sys.argv) != 3:
        sys.exit("usage: round_pe_length.py IMAGE PADDED")
    path, padded = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:2] != b"MZ":
        sys.exit(f"{path}: not a PE image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    # The checksum sits 64 bytes into the optional header, for PE32 and PE32+ alike.
    field = pe + 4 + 20 + 64
    data += bytes(-len(data) % 8)
    struct.pack_into("<I", data, field, pe_checksum(bytes(data), field))
    with open(padded, "xb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
