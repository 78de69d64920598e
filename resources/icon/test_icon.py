#!/usr/bin/env python3
"""Tests for the icon drawer and its checker: python3 resources/icon/test_icon.py"""
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from contextlib import redirect_stderr, redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_icon  # noqa: E402
import draw_icon  # noqa: E402


def unfilter(png):
    """Decode an 8-bit RGBA PNG back to rows of bytes, independently of the encoder."""
    pos, idat = 8, b""
    while pos < len(png):
        n, tag = struct.unpack(">I4s", png[pos:pos + 8])
        if tag == b"IHDR":
            w, h = struct.unpack(">II", png[pos + 8:pos + 16])
        elif tag == b"IDAT":
            idat += png[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw, rows, prev = zlib.decompress(idat), [], bytes(w * 4)
    for j in range(h):
        f, line = raw[j * (w * 4 + 1)], bytearray(raw[j * (w * 4 + 1) + 1:(j + 1) * (w * 4 + 1)])
        for i in range(w * 4):
            a, b, c = (line[i - 4] if i >= 4 else 0), prev[i], (prev[i - 4] if i >= 4 else 0)
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = [0, a, b, (a + b) // 2, a if pa <= pb and pa <= pc else b if pb <= pc else c][f]
            line[i] = (line[i] + pred) & 255
        prev = bytes(line)
        rows.append(prev)
    return rows


def rechunk(png, tag, body):
    """Replace the body of the first chunk `tag`, keeping its CRC valid."""
    pos = 8
    while True:
        n, t = struct.unpack(">I4s", png[pos:pos + 8])
        if t == tag:
            return png[:pos] + draw_icon.chunk(tag, body) + png[pos + 12 + n:]
        pos += 12 + n


def patch(data, offset, fmt, value):
    return data[:offset] + struct.pack(fmt, value) + data[offset + struct.calcsize(fmt):]


class Drawn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.paths = []
        for run in range(2):
            png, ico = (os.path.join(cls.tmp.name, f"{run}.{ext}") for ext in ("png", "ico"))
            subprocess.run([sys.executable, os.path.join(HERE, "draw_icon.py"), "--png", png, "--ico", ico], check=True)
            cls.paths.append((png, ico))
        cls.png, cls.ico = (open(p, "rb").read() for p in cls.paths[0])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_check(self, *blobs):
        paths = []
        for i, blob in enumerate(blobs):
            paths.append(os.path.join(self.tmp.name, f"case{i}"))
            with open(paths[-1], "wb") as f:
                f.write(blob)
        err = io.StringIO()
        with redirect_stderr(err), redirect_stdout(io.StringIO()):
            code = check_icon.main(paths)
        return code, err.getvalue()

    def test_runs_are_byte_identical_and_minimal(self):
        for path_a, path_b in zip(*self.paths):
            with open(path_a, "rb") as a, open(path_b, "rb") as b:
                self.assertEqual(a.read(), b.read(), path_a)
        pos, tags = 8, []
        while pos < len(self.png):
            n, tag = struct.unpack(">I4s", self.png[pos:pos + 8])
            tags.append(tag)
            pos += 12 + n
        self.assertEqual(tags, [b"IHDR", b"IDAT", b"IEND"])
        self.assertLess(len(self.png), 64 * 1024)
        self.assertEqual(self.ico[22:], self.png)

    def test_checker_accepts_the_real_output(self):
        result = subprocess.run([sys.executable, os.path.join(HERE, "check_icon.py"), *self.paths[0], self.paths[1][1]],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.run_check(self.png, self.ico, self.png)[0], 0)  # a bare PNG as the third file

    def test_artwork_is_shaped_and_antialiased(self):
        rows = unfilter(self.png)
        alpha = [r[i + 3] for r in rows for i in range(0, 1024, 4)]
        px = lambda x, y: rows[y][x * 4:x * 4 + 4]
        for x, y in ((0, 0), (255, 0), (0, 255), (255, 255), (18, 18)):
            self.assertEqual(px(x, y), b"\0\0\0\0", (x, y))   # transparent outside the rounded tile
        for x, y in ((128, 128), (128, 30), (30, 128), (184, 184)):
            self.assertEqual(px(x, y)[3], 255, (x, y))
        self.assertGreater(sum(0 < a < 255 for a in alpha), 400)  # soft edges and shadow, not a hard cut-out
        self.assertGreater(len({r[i:i + 3] for r in rows for i in range(0, 1024, 4)}), 2000)
        r, g, b, _ = px(118, 100)  # parchment: warm and light
        self.assertTrue(r > b + 20 and r > 200, (r, g, b))
        r, g, b, _ = px(40, 200)   # tile: blue-green
        self.assertTrue(g > r and b > r, (r, g, b))

    def test_checker_rejects_faults(self):
        png, ico = self.png, self.ico
        ihdr = png[16:29]
        cases = [
            ("ico reserved", png, patch(ico, 0, "<H", 1), "reserved=1"),
            ("ico type cursor", png, patch(ico, 2, "<H", 2), "type=2"),
            ("ico two images", png, patch(ico, 4, "<H", 2), "2 images"),
            ("entry width", png, patch(ico, 6, "<B", 32), "width is 32"),
            ("entry height", png, patch(ico, 7, "<B", 1), "height is 1"),
            ("entry colours", png, patch(ico, 8, "<B", 16), "colour count"),
            ("entry reserved", png, patch(ico, 9, "<B", 1), "entry reserved"),
            ("entry planes", png, patch(ico, 10, "<H", 0), "planes"),
            ("entry bit count", png, patch(ico, 12, "<H", 24), "bit count"),
            ("entry size short", png, patch(ico, 14, "<I", len(png) - 1), "bytes in resource"),
            ("entry size past end", png, patch(ico, 14, "<I", len(png) + 1), "outside"),
            ("entry offset", png, patch(ico, 18, "<I", 23), "outside"),
            ("trailing byte", png, ico + b"\0", "bytes after the image"),
            ("image byte flipped", png, ico[:-20] + bytes([ico[-20] ^ 1]) + ico[-19:], "differs from the PNG at byte"),
            ("truncated ico", png, ico[:20], "does not fit"),
            ("png width", rechunk(png, b"IHDR", patch(ihdr, 0, ">I", 128)), None, "width is 128"),
            ("png colour type", rechunk(png, b"IHDR", patch(ihdr, 9, ">B", 2)), None, "colour type is 2"),
            ("png bit depth", rechunk(png, b"IHDR", patch(ihdr, 8, ">B", 16)), None, "bit depth is 16"),
            ("png interlaced", rechunk(png, b"IHDR", patch(ihdr, 12, ">B", 1)), None, "interlace"),
            ("png bad crc", png[:29] + bytes([png[29] ^ 1]) + png[30:], None, "bad CRC"),
            ("png short data", rechunk(png, b"IDAT", zlib.compress(b"\0" * 1025 * 255)), None, "expected 262400"),
            ("png not a png", b"GIF89a" + png[6:], None, "signature"),
            ("png truncated", png[:-2], None, "past the end"),
        ]
        for label, bad_png, bad_ico, needle in cases:
            with self.subTest(label):
                if bad_ico is None:  # keep the ICO consistent so the PNG check is what trips
                    bad_ico = draw_icon.encode_ico(bad_png)
                code, err = self.run_check(bad_png, bad_ico)
                self.assertEqual(code, 1, err)
                self.assertIn(needle, err)

    def test_third_icon_must_carry_the_same_picture(self):
        other = draw_icon.encode_png(draw_icon.render(16))
        two = struct.pack("<HHH", 0, 1, 2) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(other), 38) \
            + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(self.png), 38 + len(other)) + other + self.png
        self.assertEqual(self.run_check(self.png, self.ico, two)[0], 0)  # found among several images
        for label, third, needle in [
            ("other picture", draw_icon.encode_ico(other), "none of its images"),
            ("other bare png", other, "differs from the PNG"),
            ("not an icon", b"MZ" + bytes(40), "type="),
        ]:
            with self.subTest(label):
                code, err = self.run_check(self.png, self.ico, third)
                self.assertEqual(code, 1, err)
                self.assertIn(needle, err)


class Layers(unittest.TestCase):
    def test_bounding_boxes_hold_everything_a_layer_paints(self):
        # The renderer skips a layer outside its box, so a box drawn too tight
        # silently clips the artwork; every pixel outside must be untouched.
        for n, (box, sd, paint) in enumerate(draw_icon.LAYERS):
            leaks = []
            for j in range(256):
                for i in range(256):
                    x, y = i + 0.5, j + 0.5
                    if box[0] - 1 <= x <= box[2] + 1 and box[1] - 1 <= y <= box[3] + 1:
                        continue
                    if (draw_icon.coverage(sd, x, y, 1.0) if sd else paint(x, y)[3]) > 0:
                        leaks.append((i, j))
            self.assertEqual(leaks[:5], [], f"layer {n} paints outside its box {box}")


class Encoder(unittest.TestCase):
    def test_png_round_trips_pixels(self):
        rnd = random.Random(7)
        w = 24
        images = {
            "noise": [bytes(rnd.randrange(256) for _ in range(w * 4)) for _ in range(12)],
            "gradient": [bytes((x * 9 + y * 5) & 255 for x in range(w * 4)) for y in range(12)],
            "rendered": draw_icon.render(w),
        }
        for label, rows in images.items():
            with self.subTest(label):
                self.assertEqual(unfilter(draw_icon.encode_png(rows)), rows)


if __name__ == "__main__":
    unittest.main()
