#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus (tests/fuzz/corpus/<target>/) from the
demo package's layout and a few crafted inputs. The images are the smallest
64-bit Windows executables that carry a package the way a built bootstrapper
does (the header beside the stream, the record and manifest it points to);
their files are the demo package's paths in its stored order, each holding
the first bytes of the demo file, so equal files still share a group.
The release records are the tool's own: give the built vellumary-pack with
--pack to write them too (the demo package's, with stand-ins for the files
the build adds, and a small package with names a record escapes).
Run it again after a change of the image or record format and commit the result."""

import hashlib
import lzma
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "fuzz" / "corpus"
DEMO = ROOT / "demo" / "package"
MAGIC = b"\x89VLMY-PACKAGE\r\n\x1a"
IMAGE_BASE = 0x140000000
SECTION_RVA = 0x1000
SECTION_OFFSET = 0x200


def demo_files(keep):
    order = (ROOT / "demo" / "package.order").read_text().split("\n")
    def content(path):
        # The installer is built, not kept in the folder; its first bytes will do.
        location = DEMO / path
        return location.read_bytes()[:keep] if location.exists() else b"MZ\x90\0stand-in installer"
    return [(p, content(p)) for p in order if p.strip()]


def payload_layout(files):
    """The payload and manifest as the build step lays them out: a content met
    again reuses its first copy's bytes."""
    payload, entries, seen = b"", [], {}
    for path, content in files:
        if content not in seen:
            seen[content] = len(payload)
            payload += content
        entries.append((path, hashlib.sha256(content).hexdigest(), seen[content], len(content)))
    return payload, entries


def image(files, package_id="0123456789abcdef" * 4, alter=None, name_past_end=False):
    """alter, when given, changes the claims before they are written: it gets
    the manifest's entries as lists [path, digest, offset, size] and a dict of
    payload_size and payload_digest. name_past_end: the installer's name is
    placed last in the section and its recorded length runs one byte past it."""
    payload, entries = payload_layout(files)
    claims = {"payload_size": len(payload), "payload_digest": hashlib.sha256(payload).hexdigest()}
    if alter:
        entries = [list(e) for e in entries]
        alter(entries, claims)
    stream = lzma.compress(payload, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64,
                           filters=[{"id": lzma.FILTER_LZMA2, "preset": 0, "dict_size": 4096}])

    section = bytearray()
    def address(offset):
        return IMAGE_BASE + SECTION_RVA + offset

    def place(blob, align=1):
        while len(section) % align:
            section.append(0)
        at = len(section)
        section.extend(blob)
        return at

    header_at = place(b"\0" * 64)
    stream_at = place(stream)
    texts = {}
    def text(s):
        b = s.encode()
        if b not in texts:
            texts[b] = place(b)
        return len(b), address(texts[b])

    entry_records = b""
    for path, digest, offset, size in entries:
        entry_records += struct.pack("<QQQQQQ", *text(path), *text(digest), offset, size)
    record = struct.pack("<QQ", address(stream_at), len(stream))
    record += struct.pack("<QQ", *text(hashlib.sha256(stream).hexdigest()))
    record += struct.pack("<Q", claims["payload_size"])
    record += struct.pack("<QQ", *text(claims["payload_digest"]))
    record += struct.pack("<QQ", *text(package_id))
    record += struct.pack("<QQ", *text("Vellumary-Installer.exe"))
    manifest_at = place(entry_records, 8)
    record += struct.pack("<QQ", address(manifest_at), len(entries))
    assert len(record) == 104
    record_at = place(record, 8)

    field = address(header_at + 24)
    section[header_at:header_at + 64] = (
        MAGIC + struct.pack("<IIiIIIQ", 1, 64, address(record_at) - field, 104, 48, len(entries), len(stream))
        + b"0.1.0".ljust(16, b"\0"))
    if name_past_end:
        # A copy of the name ending where the section ends, recorded one byte longer.
        name = b"Vellumary-Installer.exe"
        while (len(section) + len(name)) % 0x200:
            section.append(0)
        name_at = place(name)
        struct.pack_into("<QQ", section, record_at + 72, len(name) + 1, address(name_at))
    while len(section) % 0x200:
        section.append(0)

    pe = bytearray(SECTION_OFFSET)
    pe[0:2] = b"MZ"
    struct.pack_into("<I", pe, 0x3C, 0x40)
    pe[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", pe, 0x44, 0x8664, 1, 0, 0, 0, 240, 0x22)
    struct.pack_into("<HBB", pe, 0x58, 0x20B, 0, 0)
    struct.pack_into("<Q", pe, 0x58 + 24, IMAGE_BASE)
    table = 0x58 + 240
    pe[table:table + 8] = b".rdata\0\0"
    struct.pack_into("<IIII", pe, table + 8, len(section), SECTION_RVA, len(section), SECTION_OFFSET)
    return bytes(pe + section)


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def records(pack_tool):
    """The records pack_tool writes of the demo package and of a small one."""
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        demo = work / "demo"
        shutil.copytree(DEMO, demo)
        (demo / "Vellumary-Installer.exe").write_bytes(b"MZ\x90\0stand-in installer")
        (demo / "Vellumary.ico").write_bytes(b"\0\0\1\0stand-in icon")
        small = work / "small"
        for path, content in [("Vellumary-Installer.exe", b"MZ installer"), ("راهنما/نیم\u200cفاصله.txt", b"same"),
                              ("a b/c&d's $x.dll", b"same"), ("emoji/\U0001F600.txt", b"other")]:
            (small / path).parent.mkdir(parents=True, exist_ok=True)
            (small / path).write_bytes(content)
        made = {}
        for name, folder, order in [("demo", demo, ROOT / "demo" / "package.order"), ("small", small, None)]:
            out = work / ("out-" + name)
            command = [pack_tool, "--input", folder, "--out-source", out / "p.cpp", "--out-asm", out / "p.S",
                       "--out-stream", out / "p.xz", "--out-record", out / "p.package.json"]
            if order:
                command += ["--order", order]
            subprocess.run([str(part) for part in command], check=True)
            made[name] = (out / "p.package.json").read_bytes()
        return made


def main():
    pack_tool = sys.argv[sys.argv.index("--pack") + 1] if "--pack" in sys.argv else None
    if pack_tool:
        for name, record in records(pack_tool).items():
            write("record_reader", name + ".package.json", record)
        # A package drawn from bytes rather than read from text.
        write("record_reader", "drawn.bin", hashlib.sha256(b"drawn package").digest() * 8)

    demo = demo_files(24)
    demo_image = image(demo)
    small = image([("Vellumary-Installer.exe", b"MZ installer"), ("a/b.dll", b"same"), ("c.dll", b"same")])
    empty_file_image = image([("Vellumary-Installer.exe", b"x")])
    for target in ("image_reader", "verify_image"):
        write(target, "demo-layout.exe", demo_image)
        write(target, "small.exe", small)
        write(target, "small-odd.exe", small + b"\0")  # bytes after the sections, as a certificate adds
        write(target, "one-entry.exe", empty_file_image)

    # One claim broken per image, in the order the walk checks them, so that a
    # slip in any check changes a verdict or what the action is handed on the
    # first run rather than after minutes of mutation. The small layout: the
    # installer (12 bytes), then "same" twice, a group of two at offset 12.
    small_files = [("Vellumary-Installer.exe", b"MZ installer"), ("a/b.dll", b"same"), ("c.dll", b"same")]
    def with_claims(name, alter):
        write("verify_image", name, image(small_files, alter=alter))
    def gap(entries, claims):
        entries[1][2] = entries[2][2] = 13
        claims["payload_size"] = 17
    def member_size(entries, claims):
        entries[2][3] = 3
    def member_digest(entries, claims):
        entries[2][1] = hashlib.sha256(b"other").hexdigest()
    def head_digest(entries, claims):
        entries[1][1] = hashlib.sha256(b"other").hexdigest()
    def payload_past_groups(entries, claims):
        claims["payload_size"] += 1
    def stream_past_groups(entries, claims):
        del entries[1:]
        claims["payload_size"] = 12
        claims["payload_digest"] = hashlib.sha256(b"MZ installer").hexdigest()
    def payload_digest(entries, claims):
        claims["payload_digest"] = hashlib.sha256(b"other").hexdigest()
    with_claims("group-gap.exe", gap)
    with_claims("member-size-differs.exe", member_size)
    with_claims("member-digest-differs.exe", member_digest)
    with_claims("head-digest-differs.exe", head_digest)
    with_claims("payload-size-past-groups.exe", payload_past_groups)
    with_claims("stream-past-groups.exe", stream_past_groups)
    with_claims("payload-digest-differs.exe", payload_digest)
    # A text one byte longer than what is left of its section, the image's last byte.
    write("image_reader", "name-past-section.exe", image(small_files, name_past_end=True))

    payload, entries = payload_layout(demo)
    lines = [str(len(payload))] + [f"{o} {s} {p}" for p, _, o, s in entries]
    write("entry_rule", "demo-manifest.txt", "\n".join(lines).encode())
    write("entry_rule", "edges.txt", b"100\n0 1 a/b\n0 1 a/./b\n99 1 x.\n18446744073709551615 2 y\n")
    # Device names whose stem ends at the first of several dots, in mixed case,
    # beside names that only look like one.
    write("entry_rule", "devices.txt", "100\n0 1 NUL.tar.gz\n0 1 con.a.b\n0 1 a/cOm1 .x.y/b\n0 1 Lpt\u00b3.a.b\n"
          "0 1 ConOut$.log.old\n0 1 x.nul.txt\n0 1 COM10.a.b\n0 1 Nulled.tar.gz\n".encode())

    order = (ROOT / "demo" / "package.order").read_bytes()
    paths = "\n".join(p for p, _ in demo).encode()
    write("order_file", "demo.txt", paths + b"\0" + order)
    write("order_file", "bom-crlf.txt", b"b\na\0\xef\xbb\xbfa\r\n \t\nb\r\n")
    write("order_file", "twice.txt", b"a\nb\0a\na\n")

    write("utf", "persian.txt", "نصب‌کننده/file.txt".encode())
    write("utf", "mixed.txt", b"\xed\xa0\x80\xf4\x90\x80\x80\xc0\xafok\xf0\x9f\x98\x80")
    write("utf", "utf16.bin", "a\U0001F600b".encode("utf-16-le") + b"\x00\xd8x\x00")
    # The first and last sequence of every row of the well-formed table, each
    # beside its nearest ill-formed neighbour, so that a bound off by one is
    # met on the first run: the checks go character by character.
    write("utf", "boundaries.txt", b"".join([
        b"\x7f", b"\x80", b"\xc1\xbf", b"\xc2\x80", b"\xdf\xbf", b"\xe0\x9f\xbf", b"\xe0\xa0\x80",
        b"\xec\xbf\xbf", b"\xed\x80\x80", b"\xed\x9f\xbf", b"\xed\xa0\x80", b"\xed\xbf\xbf",
        b"\xee\x80\x80", b"\xef\xbf\xbf", b"\xf0\x8f\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf3\xbf\xbf\xbf",
        b"\xf4\x80\x80\x80", b"\xf4\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xff"]))
    # As UTF-16 units: each end of both surrogate ranges, paired and alone.
    write("utf", "surrogates.bin", struct.pack("<12H", 0xD7FF, 0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0xE000,
                                               0xDC00, 0x41, 0xDBFF, 0x41, 0xDFFF, 0xD800))

    # Command lines in UTF-16 code units: a line as the bootstrapper gets it,
    # and a NUL-separated list of arguments to join.
    def utf16(s):
        return s.encode("utf-16-le")
    write("command_line", "install.txt",
          utf16('"C:\\cache dir\\Vellumary-Installer.exe" --scan-json "C:\\out dir\\" a\\\\"b c"" ""'))
    write("command_line", "list.txt",
          utf16('C:\\I.exe\0--render-dir\0C:\\with space\\\0\0tail\\\\"quote\0نصب'))
    write("command_line", "quotes.txt", utf16('p """a""" "b\\"c" d\\\\\\"e'))
    # An unquoted program ended by a tab: the joiner never writes one.
    write("command_line", "unquoted.txt", utf16('setup.exe\t--verify-package \tdir\\ "a b"\t""'))


if __name__ == "__main__":
    main()
