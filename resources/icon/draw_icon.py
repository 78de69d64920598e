#!/usr/bin/env python3
"""Draw the Vellumary product icon and write it as a PNG and as a one-image ICO.

    draw_icon.py --png OUT.png --ico OUT.ico [--size N]

A turquoise tile carries a tilted parchment scroll, its text lines right-aligned
as Persian script runs, and a saffron badge with an arrow dropping into a tray.
Shapes are signed distance fields, so any size can be rendered; pixels on an edge
are supersampled 4x4. Fixed zlib level and no chunks beyond IHDR/IDAT/IEND keep
every run byte-identical. --size is for legibility previews; only 256 ships.
"""
import argparse
import math
import struct
import sys
import zlib

UNITS = 256.0  # the scene is laid out on a 256-unit canvas, whatever the output size
SUB = [(i + 0.5) / 4 - 0.5 for i in range(4)]
PIXEL = [1.0]  # scene units per output pixel of the render in progress


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smooth(e0, e1, v):
    t = clamp((v - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def hexrgb(s):
    return tuple(int(s[i:i + 2], 16) / 255 for i in (0, 2, 4))


# --- distance fields (negative inside) ---------------------------------------

def sd_rbox(px, py, hx, hy, r):
    qx, qy = abs(px) - hx + r, abs(py) - hy + r
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def sd_seg(px, py, ax, ay, bx, by):
    dx, dy, ex, ey = px - ax, py - ay, bx - ax, by - ay
    h = clamp((dx * ex + dy * ey) / (ex * ex + ey * ey))
    return math.hypot(dx - ex * h, dy - ey * h)


def sd_poly(px, py, pts):
    d = (px - pts[0][0]) ** 2 + (py - pts[0][1]) ** 2
    s = 1.0
    j = len(pts) - 1
    for i in range(len(pts)):
        (xi, yi), (xj, yj) = pts[i], pts[j]
        ex, ey, wx, wy = xj - xi, yj - yi, px - xi, py - yi
        h = clamp((wx * ex + wy * ey) / (ex * ex + ey * ey))
        d = min(d, (wx - ex * h) ** 2 + (wy - ey * h) ** 2)
        c1, c2, c3 = py >= yi, py < yj, ex * wy > ey * wx
        if (c1 and c2 and c3) or (not c1 and not c2 and not c3):
            s = -s
        j = i
    return s * math.sqrt(d)


# --- scene geometry -----------------------------------------------------------

TILE_C, TILE_H, TILE_R = 128.0, 110.0, 48.0
SHEET_C = (118.0, 114.0)
SHEET_ROT = math.radians(-6.0)
COS, SIN = math.cos(SHEET_ROT), math.sin(SHEET_ROT)
SHEET_HX, SHEET_TOP, SHEET_BOT = 56.0, -82.0, 62.0
ROLL_V, ROLL_U, ROLL_R = 64.0, 61.0, 11.0
BADGE = (184.0, 184.0)
BADGE_OUT, BADGE_IN = 47.0, 41.5
ARROW = [(-7, -27), (7, -27), (7, -3), (18, -3), (0, 14), (-18, -3), (-7, -3)]
TRAY = [(-22, 12), (-22, 25), (22, 25), (22, 12)]
# (left end u, centre v): right-aligned at u = 44 like a right-to-left paragraph
TEXT = [(-42, -38), (-26, -22), (-42, -6), (-14, 10), (-42, 26), (-4, 42)]


def local(x, y):
    dx, dy = x - SHEET_C[0], y - SHEET_C[1]
    return dx * COS + dy * SIN, -dx * SIN + dy * COS


def sd_tile(x, y):
    return sd_rbox(x - TILE_C, y - TILE_C, TILE_H, TILE_H, TILE_R)


def sd_sheet(x, y):
    u, v = local(x, y)
    return sd_rbox(u, v - (SHEET_TOP + SHEET_BOT) / 2, SHEET_HX, (SHEET_BOT - SHEET_TOP) / 2, 5.0)


def sd_roll(x, y):
    u, v = local(x, y)
    return sd_seg(u, v, -ROLL_U, ROLL_V, ROLL_U, ROLL_V) - ROLL_R


def sd_curl(x, y):
    """The rolled end of the scroll, an Archimedean spiral stroke seen end-on."""
    u, v = local(x, y)
    du, dv = u + ROLL_U - 1.0, v - ROLL_V
    rho, phi = math.hypot(du, dv), math.atan2(dv, du) % math.tau
    turns = [phi + math.tau * k for k in range(3) if phi + math.tau * k <= 2.4 * math.pi]
    return min([rho] + [abs(rho - 1.0 - 0.95 * th) for th in turns]) - 1.25


def sd_heading(x, y):
    u, v = local(x, y)
    return sd_seg(u, v, 8, -62, 44, -62) - 4.2


def sd_text(x, y):
    u, v = local(x, y)
    if v < -46 or v > 50:
        return 5.0  # every line is at least this far; the edge test only needs a lower bound
    return min(sd_seg(u, v, a, b, 44, b) for a, b in TEXT) - 3.0


def sd_badge(x, y, r):
    return math.hypot(x - BADGE[0], y - BADGE[1]) - r


def sd_glyph(x, y):
    px, py = x - BADGE[0], y - BADGE[1]
    arrow = sd_poly(px, py, ARROW) - 1.5
    tray = min(sd_seg(px, py, *TRAY[i], *TRAY[i + 1]) for i in range(3)) - 3.4
    return min(arrow, tray)


# --- paints: (r, g, b, a) at a point, straight alpha ---------------------------

TEAL_TOP, TEAL_BOT = hexrgb("2cc1b6"), hexrgb("0b4a6b")
CREAM, PARCH_EDGE = hexrgb("fbf1d6"), hexrgb("dcb878")
INK, HEAD_INK = hexrgb("8a643a"), hexrgb("1a8a8c")
SAFFRON_TOP, SAFFRON_BOT = hexrgb("ffc04d"), hexrgb("e2661b")


def paint_tile(x, y):
    t = smooth(TILE_C - TILE_H, TILE_C + TILE_H, y * 0.8 + x * 0.2)
    c = mix(mix(TEAL_TOP, TEAL_BOT, t), (1, 1, 1), 0.22 * clamp(1 - math.hypot(x - 70, y - 40) / 150) ** 2)
    # faint eight-pointed stars, a nod to Persian tilework
    cx, cy = (x - TILE_C) % 32 - 16, (y - TILE_C) % 32 - 16
    star = min(max(abs(cx), abs(cy)) - 7.0, (abs(cx) + abs(cy)) * 0.7071 - 7.0)
    fade = clamp(2.0 - PIXEL[0])  # finer than a pixel it would only alias in previews
    c = mix(c, (1, 1, 1), 0.07 * fade * (1 - smooth(0.4, 1.4, abs(star))))
    # a thin light rim along the upper edge reads as a bevel
    rim = smooth(-3.0, -0.5, sd_tile(x, y)) * clamp(1.2 - y / 128)
    return (*mix(c, (1, 1, 1), 0.35 * rim), 1.0)


def paint_sheet(x, y):
    u, v = local(x, y)
    edge = smooth(0.0, 1.0, clamp(-sd_sheet(x, y) / 22))
    c = mix(PARCH_EDGE, CREAM, 0.35 + 0.65 * edge)
    # faint low-frequency mottling so the sheet reads as skin, not paper
    n = 0.025 * (math.sin(u * 0.09 + v * 0.05) + math.sin(v * 0.12 - u * 0.06 + 1.3))
    c = mix(c, PARCH_EDGE, clamp(0.1 + n + 0.1 * (v - SHEET_TOP) / 144))
    return (*c, 1.0)


def paint_roll(x, y):
    u, v = local(x, y)
    nv = clamp((v - ROLL_V) / ROLL_R, -1.0, 1.0)
    lit = math.sqrt(max(0.0, 1 - nv * nv))
    c = mix(PARCH_EDGE, CREAM, clamp(0.15 + 0.85 * lit - 0.25 * nv))
    c = mix(c, (0.45, 0.3, 0.15), 0.25 * max(0.0, nv) ** 2)
    gloss = math.exp(-((nv + 0.45) / 0.18) ** 2) * 0.35
    return (*mix(c, (1, 1, 1), gloss), 1.0)


def paint_badge(x, y):
    c = mix(SAFFRON_TOP, SAFFRON_BOT, smooth(BADGE[1] - 42, BADGE[1] + 42, y + 0.3 * (x - BADGE[0])))
    hi = 0.18 * clamp(1 - math.hypot(x - BADGE[0] + 12, y - BADGE[1] + 22) / 34)
    return (*mix(c, (1, 1, 1), hi), 1.0)


def solid(rgb):
    return lambda x, y: (*rgb, 1.0)


def shadow(sd, dx, dy, blur, alpha, clip=None):
    """A soft shadow of shape sd, optionally kept inside another shape."""
    def paint(x, y):
        a = alpha * (1 - smooth(-blur, blur, sd(x - dx, y - dy)))
        if clip is not None:
            a *= 1 - smooth(-0.5, 0.5, clip(x, y))
        return (0.02, 0.1, 0.14, a)
    return paint


# Painted back to front. A layer is (bounding box, distance field or None, paint);
# layers without a distance field are soft and paint every pixel of their box.
LAYERS = [
    ((4, 8, 252, 254), None, shadow(sd_tile, 0, 5, 9, 0.45)),
    ((14, 14, 242, 242), sd_tile, paint_tile),
    ((40, 20, 210, 214), None, shadow(lambda x, y: min(sd_sheet(x, y), sd_roll(x, y)), 3, 7, 9, 0.45, sd_tile)),
    ((50, 20, 190, 200), sd_sheet, paint_sheet),
    ((48, 150, 196, 204), None, shadow(sd_roll, 0, -2, 6, 0.3, sd_sheet)),
    ((46, 160, 196, 204), sd_roll, paint_roll),
    ((46, 160, 76, 196), sd_curl, solid(hexrgb("b98c55"))),
    ((110, 28, 176, 60), sd_heading, solid(HEAD_INK)),
    ((56, 60, 186, 170), sd_text, solid(INK)),
    ((126, 126, 246, 246), None, shadow(lambda x, y: sd_badge(x, y, BADGE_OUT), 1, 5, 7, 0.5, sd_tile)),
    ((136, 136, 232, 232), lambda x, y: sd_badge(x, y, BADGE_OUT),
     lambda x, y: (*mix((1, 1, 1), hexrgb("f3e6c8"), smooth(BADGE[1] - 40, BADGE[1] + 48, y)), 1.0)),
    ((140, 140, 228, 228), lambda x, y: sd_badge(x, y, BADGE_IN), paint_badge),
    ((154, 150, 214, 218), None, shadow(sd_glyph, 0, 2, 2.5, 0.25)),
    ((158, 154, 210, 212), sd_glyph, solid((1, 1, 1))),
]


def coverage(sd, x, y, s):
    d = sd(x, y)
    if d >= 0.75 * s:
        return 0.0
    if d <= -0.75 * s:
        return 1.0
    return sum(sd(x + ox * s, y + oy * s) < 0 for oy in SUB for ox in SUB) / 16


def render(size):
    s = PIXEL[0] = UNITS / size
    rows = []
    for j in range(size):
        y = (j + 0.5) * s
        row = bytearray()
        live = [L for L in LAYERS if L[0][1] - s <= y <= L[0][3] + s]
        for i in range(size):
            x = (i + 0.5) * s
            r = g = b = a = 0.0  # premultiplied accumulator
            for box, sd, paint in live:
                if not box[0] - s <= x <= box[2] + s:
                    continue
                cov = 1.0 if sd is None else coverage(sd, x, y, s)
                if cov <= 0.0:
                    continue
                pr, pg, pb, pa = paint(x, y)
                pa *= cov
                if pa <= 0.0:
                    continue
                k = 1 - pa
                r, g, b, a = pr * pa + r * k, pg * pa + g * k, pb * pa + b * k, pa + a * k
            a8 = int(a * 255 + 0.5)  # fully clear pixels are stored as zero, not as stray colour
            row += bytes((*(int(clamp(c / a) * 255 + 0.5) for c in (r, g, b)), a8) if a8 else bytes(4))
        rows.append(bytes(row))
    return rows


# --- encoding -----------------------------------------------------------------

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filter_row(row, prev, bpp=4):
    """Try every PNG filter and keep the one with the smallest absolute sum."""
    n = len(row)
    left = bytes(bpp) + row[:-bpp]
    upleft = bytes(bpp) + prev[:-bpp]
    cands = [
        row,
        bytes((row[i] - left[i]) & 255 for i in range(n)),
        bytes((row[i] - prev[i]) & 255 for i in range(n)),
        bytes((row[i] - ((left[i] + prev[i]) >> 1)) & 255 for i in range(n)),
        bytes((row[i] - paeth(left[i], prev[i], upleft[i])) & 255 for i in range(n)),
    ]
    cost = [sum(v if v < 128 else 256 - v for v in c) for c in cands]
    best = cost.index(min(cost))
    return bytes((best,)) + cands[best]


def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))


def encode_png(rows):
    h, w = len(rows), len(rows[0]) // 4
    prev, raw = bytes(w * 4), bytearray()
    for row in rows:
        raw += filter_row(row, prev)
        prev = row
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def encode_ico(png):
    # one 32 bpp image; width/height 0 stand for 256; the image follows the 6+16 byte directory
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 22) + png


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--png", help="where to write the PNG image")
    ap.add_argument("--ico", help="where to write the icon file (256 px only)")
    ap.add_argument("--size", type=int, default=256, help="edge length in pixels (previews)")
    args = ap.parse_args(argv)
    if not args.png and not args.ico:
        ap.error("nothing to do: give --png and/or --ico")
    if args.ico and args.size != 256 or not 1 <= args.size <= 1024:
        ap.error("--size must be within 1..1024, and 256 when writing --ico")
    png = encode_png(render(args.size))
    for path, data in ((args.png, png), (args.ico, args.ico and encode_ico(png))):
        if path:
            with open(path, "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
