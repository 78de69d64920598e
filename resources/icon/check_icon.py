#!/usr/bin/env python3
"""Check that an icon PNG and its ICO wrapper are what the installer ships.

    check_icon.py OUT.png OUT.ico [OTHER.ico]

OUT.png must be a 256x256, 8-bit RGBA, non-interlaced PNG. OUT.ico must be a
one-image icon file whose single entry declares 256x256 at 32 bpp and whose
image bytes are OUT.png byte for byte, starting right after the 22-byte header.

OTHER.ico, when given, is an icon recovered from somewhere else (say, the
resources of a built executable). Tools that rebuild an .ico from resources
do not agree on directory details, so it only has to be a well-formed icon
file holding an image identical to OUT.png (a bare PNG equal to it is also
accepted); that is what proves both places carry the same picture.

Exit status: 0 when everything matches, 1 on a mismatch, 2 on bad usage.
"""
import struct
import sys
import zlib

PNG_SIG = b"\x89PNG\r\n\x1a\n"
ICO_HEADER = 6
ICO_ENTRY = 16


class Bad(Exception):
    pass


def check_png(data, name):
    if not data.startswith(PNG_SIG):
        raise Bad(f"{name}: not a PNG file (signature missing)")
    pos, chunks, idat = len(PNG_SIG), [], b""
    while pos < len(data):
        if pos + 8 > len(data):
            raise Bad(f"{name}: truncated chunk header at byte {pos}")
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise Bad(f"{name}: chunk {tag!r} at byte {pos} runs past the end of the file")
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if crc != zlib.crc32(tag + body):
            raise Bad(f"{name}: chunk {tag!r} at byte {pos} has a bad CRC")
        chunks.append((tag, body))
        if tag == b"IDAT":
            idat += body
        pos += 12 + length
        if tag == b"IEND":
            break
    if pos != len(data):
        raise Bad(f"{name}: {len(data) - pos} stray bytes after IEND")
    tags = [t for t, _ in chunks]
    if not tags or tags[0] != b"IHDR" or len(chunks[0][1]) != 13:
        raise Bad(f"{name}: first chunk must be a 13-byte IHDR")
    if tags[-1] != b"IEND":
        raise Bad(f"{name}: IEND chunk missing")
    for t in tags:
        if t[0] & 0x20 == 0 and t not in (b"IHDR", b"IDAT", b"IEND"):
            raise Bad(f"{name}: unexpected critical chunk {t!r}")
    if tags.count(b"IHDR") != 1 or tags.count(b"IEND") != 1:
        raise Bad(f"{name}: IHDR and IEND must each appear once")
    first = tags.index(b"IDAT") if b"IDAT" in tags else -1
    if first < 0 or tags[first:first + tags.count(b"IDAT")] != [b"IDAT"] * tags.count(b"IDAT"):
        raise Bad(f"{name}: IDAT chunks missing or not consecutive")

    w, h, depth, ctype, comp, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    want = {"width": (w, 256), "height": (h, 256), "bit depth": (depth, 8),
            "colour type": (ctype, 6), "compression method": (comp, 0),
            "filter method": (filt, 0), "interlace method": (interlace, 0)}
    for field, (got, expect) in want.items():
        if got != expect:
            raise Bad(f"{name}: IHDR {field} is {got}, expected {expect} (256x256 RGBA 8-bit, non-interlaced)")

    try:
        raw = zlib.decompress(idat)
    except zlib.error as e:
        raise Bad(f"{name}: image data does not inflate: {e}") from None
    stride = 1 + w * 4
    if len(raw) != h * stride:
        raise Bad(f"{name}: image data is {len(raw)} bytes, expected {h * stride}")
    bad_rows = [r for r in range(h) if raw[r * stride] > 4]
    if bad_rows:
        raise Bad(f"{name}: row {bad_rows[0]} uses unknown filter type {raw[bad_rows[0] * stride]}")


def ico_count(data, name):
    if len(data) < ICO_HEADER:
        raise Bad(f"{name}: too short for an icon header ({len(data)} bytes)")
    reserved, kind, count = struct.unpack("<HHH", data[:ICO_HEADER])
    if reserved != 0 or kind != 1:
        raise Bad(f"{name}: header reserved={reserved} type={kind}, expected reserved=0 type=1 (icon)")
    return count


def ico_entries(data, name):
    count = ico_count(data, name)
    if count == 0 or len(data) < ICO_HEADER + ICO_ENTRY * count:
        raise Bad(f"{name}: header claims {count} images but the directory does not fit in {len(data)} bytes")
    entries = []
    for i in range(count):
        at = ICO_HEADER + ICO_ENTRY * i
        e = struct.unpack("<BBBBHHII", data[at:at + ICO_ENTRY])
        size, offset = e[6], e[7]
        if offset + size > len(data) or offset < ICO_HEADER + ICO_ENTRY * count:
            raise Bad(f"{name}: image {i} (offset {offset}, {size} bytes) lies outside the file's image area")
        entries.append((e, data[offset:offset + size]))
    return count, entries


def check_ico(data, png, name):
    count = ico_count(data, name)
    if count != 1:
        raise Bad(f"{name}: holds {count} images, expected exactly 1")
    _, entries = ico_entries(data, name)
    (width, height, colours, reserved, planes, bpp, size, offset), image = entries[0]
    want = {"width": (width, 0), "height": (height, 0), "colour count": (colours, 0),
            "reserved": (reserved, 0), "planes": (planes, 1), "bit count": (bpp, 32),
            "bytes in resource": (size, len(png)), "image offset": (offset, ICO_HEADER + ICO_ENTRY)}
    for field, (got, expect) in want.items():
        if got != expect:
            raise Bad(f"{name}: entry {field} is {got}, expected {expect}")
    if len(data) != offset + size:
        raise Bad(f"{name}: {len(data) - offset - size} bytes after the image")
    same_image(image, png, name)


def same_image(image, png, name):
    if image == png:
        return
    n = min(len(image), len(png))
    diff = next((i for i in range(n) if image[i] != png[i]), n)
    raise Bad(f"{name}: image differs from the PNG at byte {diff} "
              f"(image {len(image)} bytes, PNG {len(png)} bytes)")


def check_other(data, png, name):
    if data.startswith(PNG_SIG):
        same_image(data, png, name)
        return
    _, entries = ico_entries(data, name)
    if not any(image == png for _, image in entries):
        sizes = ", ".join(f"{e[0] or 256}x{e[1] or 256} ({len(img)} bytes)" for e, img in entries)
        raise Bad(f"{name}: none of its images ({sizes}) is identical to the PNG")


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: " + __doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    try:
        blobs = []
        for path in argv:
            with open(path, "rb") as f:
                blobs.append(f.read())
    except OSError as e:
        print(f"check_icon: cannot read {e.filename}: {e.strerror}", file=sys.stderr)
        return 1
    try:
        check_png(blobs[0], argv[0])
        check_ico(blobs[1], blobs[0], argv[1])
        if len(argv) == 3:
            check_other(blobs[2], blobs[0], argv[2])
    except Bad as e:
        print(f"check_icon: {e}", file=sys.stderr)
        return 1
    print(f"check_icon: ok, {len(blobs[0])}-byte 256x256 RGBA PNG matches "
          + " and ".join(argv[1:]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
