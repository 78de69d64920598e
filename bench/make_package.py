#!/usr/bin/env python3
"""Lay out a package folder of the shape the shipped build has, for the benchmark.

    make_package.py --out DIR --installer STANDIN.EXE --icon-tool DRAW_ICON.PY [--content realistic|wine-pe]

Writes DIR/package/ (168 files in 69 groups of identical content), DIR/package.order
(the stored order) and, last, DIR/complete (so a half-written folder is made again).

The shape follows the shipped manifest: the same paths, the same sizes, the same
stored order, the same sharing (49 runtime libraries under three folders, the
host executable under two) and so the same payload offsets, 57,808,050 bytes in
all. The bytes are real content from this machine, so that the compressor and
the decoder meet what they meet in life. Two contents:

  realistic (the default): compresses 3.79:1 with the build step's filters
    (x86 BCJ + LZMA2 preset 6, 32 MiB dictionary), as the shipped stream
    (about 3.8:1) does. Wine's PE files are mostly DWARF debug information and
    zero padding and compress about 5.7:1, which made decoding look cheaper
    and writing a larger share of a run than they are. So the executables
    (installer, host, experts, bridges) are filled from three sources in fixed
    shares (SHARES): native x86-64 release code of packages scripts/setup.sh
    installs (GCC's C++ compiler proper, the Python interpreter, libcrypto,
    Wine's Unix-side libraries, CMake), ICU's locale data (desktop programs
    ship it beside their code; parts of it are packed tables that compress
    about 2:1), and Windows PE files that Wine ships, cut to their loaded
    image (without the debug sections a release file does not carry). Native
    code and data go in 256 KiB pieces in a fixed pseudo-random order, so that
    every executable compresses about alike. The runtime libraries are Wine's
    PE files cut the same way.
  wine-pe: the content measured before, about 5.66:1, kept so that figures
    stay comparable across the change: Wine's PE files whole.

In both:
  - PE files are taken whole in a fixed pseudo-random order and never reused,
    nor is any piece of native code or data (reuse would let the compressor
    find matches that a real package does not offer); the four runtime libraries start with
    Wine's file of the same name;
  - licence texts: Debian's common licences;
  - the installer: the stand-in installer, padded to its size with the
    executables' content (bytes after a PE image do not stop it from starting);
  - the icon: the product icon drawn small, in an ICO, padded to its size.
The same machine always gives the same bytes.
"""
import argparse
import glob
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

WINE_PE_DIR = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
LICENCE_DIR = "/usr/share/common-licenses"
CONTENTS = ("realistic", "wine-pe")

# Shares of the executables' bytes in the realistic content: Windows PE files,
# native release code, locale data. Chosen by measuring the whole package's
# stream with the build step's filters: 3.79:1 (0.08 of PE files gave 3.86).
SHARES = {"pe": 0.05, "native": 0.68, "data": 0.27}
# Native code and data are handed out in pieces of this size, interleaved
# with PE files, so that every executable has every kind throughout.
PIECE = 256 * 1024

INSTALLER = "Vellumary-Installer.exe"
MT4_LIB = "payload/mt4/MQL4/Libraries/VellumaryNext/ba593140ed949"
MT5_LIB = "payload/mt5/MQL5/Libraries/VellumaryNext/ba593140ed949"
HOST = "vellumary-next-host.exe"
BRIDGE = "VellumaryNextBridge.dll"
MT4_EXPERT = "payload/mt4/MQL4/Experts/Vellumary/Vellumary Expert v1.0.1.ex4"
MT5_EXPERT = "payload/mt5/MQL5/Experts/Vellumary/Vellumary Expert v1.0.1.ex5"
ICON = "Vellumary.ico"

INSTALLER_SIZE = 21_747_200
HOST_SIZE = 25_713_152
MT4_EXPERT_SIZE = 3_160_728
MT4_BRIDGE_SIZE = 820_224
MT5_EXPERT_SIZE = 2_077_090
MT5_BRIDGE_SIZE = 1_021_952
ICON_SIZE = 6_034
PAYLOAD_SIZE = 57_808_050
LICENCES_START, LICENCES_END = 47_460_352, 47_507_502
LIBRARIES_START, LIBRARIES_END = 51_488_454, 54_702_974
LAST_LIBRARY_OFFSET = 54_653_182

# Licence texts: (name in the package, Debian text it is cut from, size).
# 13 texts of 573 to 11,356 bytes, 47,150 bytes in all.
LICENCES = [
    ("Apache-2.0.txt", "Apache-2.0", 11_356),
    ("Artistic.txt", "Artistic", 3_908),
    ("BSD.txt", "BSD", 1_499),
    ("CC0-1.0.txt", "CC0-1.0", 7_048),
    ("GFDL-1.2.txt", "GFDL-1.2", 1_038),
    ("GFDL-1.3.txt", "GFDL-1.3", 1_204),
    ("GPL-1.txt", "GPL-1", 573),
    ("GPL-2.txt", "GPL-2", 3_125),
    ("GPL-3.txt", "GPL-3", 2_768),
    ("LGPL-2.1.txt", "LGPL-2.1", 1_867),
    ("LGPL-3.txt", "LGPL-3", 4_551),
    ("MPL-1.1.txt", "MPL-1.1", 5_902),
    ("MPL-2.0.txt", "MPL-2.0", 2_311),
]

CORE_FORWARDERS = [
    "console-l1-1-0", "console-l1-2-0", "datetime-l1-1-0", "debug-l1-1-0", "errorhandling-l1-1-0",
    "fibers-l1-1-0", "file-l1-1-0", "file-l1-2-0", "file-l2-1-0", "handle-l1-1-0",
    "heap-l1-1-0", "interlocked-l1-1-0", "libraryloader-l1-1-0", "localization-l1-2-0", "memory-l1-1-0",
    "namedpipe-l1-1-0", "processenvironment-l1-1-0", "processthreads-l1-1-0", "processthreads-l1-1-1",
    "profile-l1-1-0", "rtlsupport-l1-1-0", "string-l1-1-0", "synch-l1-1-0", "synch-l1-2-0",
    "sysinfo-l1-1-0", "timezone-l1-1-0", "util-l1-1-0", "fibers-l1-1-1", "sysinfo-l1-2-0", "delayload-l1-1-0",
]
CRT_FORWARDERS = [
    "conio", "convert", "environment", "filesystem", "heap", "locale", "math", "multibyte",
    "private", "process", "runtime", "stdio", "string", "time", "utility",
]
FORWARDERS = ["api-ms-win-core-%s.dll" % n for n in CORE_FORWARDERS] + \
             ["api-ms-win-crt-%s-l1-1-0.dll" % n for n in CRT_FORWARDERS]
assert len(FORWARDERS) == 45


def library_sizes():
    """The 49 runtime libraries in payload order, with their sizes."""
    sizes = []
    for i, name in enumerate(FORWARDERS):
        # Forwarders are small and alike; the crt private one is the big one.
        size = 71_096 if name == "api-ms-win-crt-private-l1-1-0.dll" else 18_176 + 512 * ((i * 7) % 9)
        sizes.append((name, size))
    fixed = [("msvcp140.dll", 626_632), None, ("vcruntime140.dll", 120_400), ("vcruntime140_1.dll", 49_792)]
    used = sum(s for _, s in sizes) + sum(s for _, s in (fixed[0], fixed[2], fixed[3]))
    fixed[1] = ("ucrtbase.dll", (LIBRARIES_END - LIBRARIES_START) - used)
    return sizes + fixed


def layout():
    """(path, content key, size) in stored order; equal keys share content."""
    libs = library_sizes()
    rows = [(INSTALLER, "installer", INSTALLER_SIZE),
            (MT4_LIB + "/" + HOST, "host", HOST_SIZE),
            (MT5_LIB + "/" + HOST, "host", HOST_SIZE)]
    rows += [("payload/licenses/" + name, "licence:" + name, size) for name, _, size in LICENCES]
    rows += [(MT4_EXPERT, "ex4", MT4_EXPERT_SIZE), (MT4_LIB + "/" + BRIDGE, "bridge4", MT4_BRIDGE_SIZE)]
    rows += [(MT4_LIB + "/" + name, "lib:" + name, size) for name, size in libs]
    rows += [(MT5_EXPERT, "ex5", MT5_EXPERT_SIZE), (MT5_LIB + "/" + BRIDGE, "bridge5", MT5_BRIDGE_SIZE)]
    rows += [(MT5_LIB + "/" + name, "lib:" + name, size) for name, size in libs]
    top = [libs[45], libs[47], libs[48]] + libs[:45] + [libs[46]]
    rows += [(name, "lib:" + name, size) for name, size in top]
    rows.append((ICON, "icon", ICON_SIZE))
    return rows


def offsets(rows):
    """Payload offset of every row: contents stored once, in order of first appearance."""
    at, seen, out = 0, {}, []
    for _, key, size in rows:
        if key not in seen:
            seen[key] = at
            at += size
        out.append(seen[key])
    return out, at


def check_shape(rows):
    offs, total = offsets(rows)
    groups = {}
    for (_, key, _), off in zip(rows, offs):
        groups.setdefault(off, []).append(key)
    counts = sorted(len(g) for g in groups.values())
    assert len(rows) == 168 and len(groups) == 69, (len(rows), len(groups))
    assert counts.count(3) == 49 and counts.count(2) == 1 and counts.count(1) == 19, counts
    assert total == PAYLOAD_SIZE, total
    assert offs[3] == LICENCES_START and offs[16] == LICENCES_END, (offs[3], offs[16])
    assert offs[17] == 50_668_230 and offs[18] == LIBRARIES_START, (offs[17], offs[18])
    assert offs[66] == LAST_LIBRARY_OFFSET and offs[67] == LIBRARIES_END, (offs[66], offs[67])
    assert offs[68] == 56_780_064 and offs[167] == 57_802_016, (offs[68], offs[167])
    licence_sizes = [size for _, _, size in LICENCES]
    assert min(licence_sizes) == 573 and max(licence_sizes) == 11_356
    assert max(len(p.encode()) for p, _, _ in rows) <= 100


def loaded_image(data):
    """A PE file up to the end of its last section that is not discardable:
    what a release build ships, without the debug sections Wine's files carry."""
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        return data
    sections = struct.unpack_from("<H", data, header + 6)[0]
    optional_size = struct.unpack_from("<H", data, header + 20)[0]
    end = struct.unpack_from("<I", data, header + 24 + 60)[0]  # SizeOfHeaders
    table = header + 24 + optional_size
    for i in range(sections):
        raw_size, raw_at = struct.unpack_from("<II", data, table + 40 * i + 16)
        characteristics = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
        if raw_size and not characteristics & 0x02000000:  # IMAGE_SCN_MEM_DISCARDABLE
            end = max(end, raw_at + raw_size)
    return data[:end]


class PePool:
    """Wine's PE files in a fixed pseudo-random order; each is handed out once."""

    def __init__(self, reserved, loaded_only):
        self.loaded_only = loaded_only
        names = [n for n in os.listdir(WINE_PE_DIR)
                 if n.endswith((".dll", ".exe")) and n not in reserved]
        names.sort(key=lambda n: hashlib.sha256(n.encode()).hexdigest())
        self.names = names
        self.small = [n for n in names if os.path.getsize(os.path.join(WINE_PE_DIR, n)) <= 65_536]
        self.large = [n for n in names if n not in set(self.small)]

    def take(self, name):
        data = read(os.path.join(WINE_PE_DIR, name))
        return loaded_image(data) if self.loaded_only else data

    def next_file(self, small=False):
        source = self.small if small and self.small else self.large
        if not source:
            sys.exit("make_package: Wine's PE files are used up")
        return self.take(source.pop(0))

    def fill(self, size, first=(), small=False):
        """size bytes: the given files, then whole files from the pool, cut at size."""
        parts = [self.take(name) for name in first]
        have = sum(len(p) for p in parts)
        while have < size:
            parts.append(self.next_file(small))
            have += len(parts[-1])
        return b"".join(parts)[:size]


def native_code_files():
    """Native x86-64 release programs and libraries of packages scripts/setup.sh
    installs, in a fixed order; version-dependent names are looked up."""
    compiler = subprocess.run(["x86_64-w64-mingw32-g++-posix", "-print-prog-name=cc1plus"],
                              capture_output=True, text=True, check=True).stdout.strip()
    files = [compiler, os.path.realpath("/usr/bin/python3")]
    files += sorted(glob.glob("/usr/lib/x86_64-linux-gnu/libcrypto.so.*"))[:1]
    files += sorted(glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/*.so"))
    files.append("/usr/bin/cmake")
    return files


def locale_data_files():
    """ICU's data library (libxml2's dependency, so ImageMagick's): the kind of
    locale data desktop programs ship beside their code, and packed data that
    compresses far less than code."""
    return sorted(glob.glob("/usr/lib/x86_64-linux-gnu/libicudata.so.*"))[:1]


class PiecePool:
    """Files cut into pieces, handed out in a fixed pseudo-random order, each
    piece once: every executable gets a fair sample of the whole (code,
    tables, unwind data; packed and plain data) rather than one file's part."""

    def __init__(self, kind, files):
        if not files:
            sys.exit("make_package: no %s found (run scripts/setup.sh)" % kind)
        self.kind = kind
        self.pieces = []
        for path in files:
            if not os.path.isfile(path):
                sys.exit("make_package: %s %s not found (run scripts/setup.sh)" % (kind, path))
            for at in range(0, os.path.getsize(path), PIECE):
                self.pieces.append((path, at))
        self.pieces.sort(key=lambda p: hashlib.sha256(b"%s:%d" % (os.path.basename(p[0]).encode(), p[1])).hexdigest())

    def piece(self):
        if not self.pieces:
            sys.exit("make_package: the %s is used up" % self.kind)
        path, at = self.pieces.pop(0)
        with open(path, "rb") as f:
            f.seek(at)
            return f.read(PIECE)


def mixed_fill(sources, size, prefix=b""):
    """size bytes: prefix, then pieces from the sources, each time from the one
    furthest below its share of what has been added.
    sources: [(share, callable returning the next piece)]."""
    parts, have = [prefix], len(prefix)
    taken = [0] * len(sources)
    while have < size:
        added = have - len(prefix)
        i = max(range(len(sources)), key=lambda k: sources[k][0] * added - taken[k])
        data = sources[i][1]()
        taken[i] += len(data)
        parts.append(data)
        have += len(data)
    return b"".join(parts)[:size]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def licence_text(source, size):
    text = read(os.path.join(LICENCE_DIR, source))
    while len(text) < size:
        text += b"\n" + text
    return text[:size]


def icon_bytes(icon_tool, size):
    """A one-image ICO (PNG inside) of the product icon, drawn at 64 pixels."""
    with tempfile.TemporaryDirectory() as work:
        png_path = os.path.join(work, "icon.png")
        subprocess.run([sys.executable, icon_tool, "--png", png_path, "--size", "64"], check=True)
        png = read(png_path)
    header = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 64, 64, 0, 0, 1, 32, len(png), 22)
    data = header + png
    assert len(data) <= size, len(data)
    return data + bytes(size - len(data))


def contents(icon_tool, installer, content):
    reserved = {"msvcp140.dll", "ucrtbase.dll", "vcruntime140.dll", "vcruntime140_1.dll"}
    realistic = content == "realistic"
    pool = PePool(reserved, loaded_only=realistic)
    if realistic:
        native = PiecePool("native code", native_code_files())
        data = PiecePool("locale data", locale_data_files())
        sources = [(SHARES["pe"], pool.next_file), (SHARES["native"], native.piece), (SHARES["data"], data.piece)]
        executable = lambda size, prefix=b"": mixed_fill(sources, size, prefix)
    else:
        executable = lambda size, prefix=b"": prefix + pool.fill(size - len(prefix))
    standin = read(installer)
    out = {"installer": executable(INSTALLER_SIZE, standin)}
    out["host"] = executable(HOST_SIZE)
    for name, source, size in LICENCES:
        out["licence:" + name] = licence_text(source, size)
    out["ex4"] = executable(MT4_EXPERT_SIZE)
    out["bridge4"] = executable(MT4_BRIDGE_SIZE)
    for name, size in library_sizes():
        if name in reserved:
            out["lib:" + name] = pool.fill(size, first=[name])
        else:
            out["lib:" + name] = pool.fill(size, small=True)
    out["ex5"] = executable(MT5_EXPERT_SIZE)
    out["bridge5"] = executable(MT5_BRIDGE_SIZE)
    out["icon"] = icon_bytes(icon_tool, ICON_SIZE)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--installer", required=True, help="the stand-in installer executable")
    parser.add_argument("--icon-tool", required=True, help="resources/icon/draw_icon.py")
    parser.add_argument("--content", choices=CONTENTS, default="realistic",
                        help="realistic: compresses like the shipped stream; wine-pe: the earlier content")
    args = parser.parse_args()

    rows = layout()
    check_shape(rows)
    data = contents(args.icon_tool, args.installer, args.content)

    package = os.path.join(args.out, "package")
    stamp = os.path.join(args.out, "complete")
    if os.path.exists(stamp):
        os.remove(stamp)
    shutil.rmtree(package, ignore_errors=True)
    for path, key, size in rows:
        assert len(data[key]) == size, (path, len(data[key]), size)
        target = os.path.join(package, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data[key])
    with open(os.path.join(args.out, "package.order"), "w", encoding="utf-8") as f:
        f.write("".join(path + "\n" for path, _, _ in rows))
    with open(stamp, "w") as f:
        f.write("168 entries, 69 groups, %d bytes, %s content\n" % (PAYLOAD_SIZE, args.content))


if __name__ == "__main__":
    main()
