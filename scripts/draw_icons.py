#!/usr/bin/env python3
"""Draws the editor's icons and logo into editor/resources/ (our own simple drawings).

Run again after changing a drawing; the PNG files are committed."""
import math
import struct
import sys
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "editor" / "resources"


def png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    path.write_bytes(data)


def render(w, h, layers, ss=4):
    """layers: list of (inside(x, y) -> bool, (r, g, b, a)); painted in order, antialiased."""
    px = [0] * (w * h * 4)
    for y in range(h):
        for x in range(w):
            r = g = b = a = 0.0
            for inside, (cr, cg, cb, ca) in layers:
                cov = sum(inside(x + (i + 0.5) / ss, y + (j + 0.5) / ss) for i in range(ss) for j in range(ss))
                k = cov / (ss * ss) * ca / 255.0
                if k == 0:
                    continue
                r = r * (1 - k) + cr * k
                g = g * (1 - k) + cg * k
                b = b * (1 - k) + cb * k
                a = a * (1 - k) + k
            o = (y * w + x) * 4
            if a > 0:
                px[o:o + 4] = [round(r / 1), round(g / 1), round(b / 1), round(a * 255)]
                # colours were blended against transparent black; undo the premultiplication
                px[o:o + 3] = [min(255, round(c / a)) for c in (r, g, b)]
    return px


def circle(cx, cy, rad):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def ring(cx, cy, rad, t):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - rad) <= t / 2


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def seg(x0, y0, x1, y1, t):
    def inside(x, y):
        dx, dy = x1 - x0, y1 - y0
        u = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - x0 - u * dx, y - y0 - u * dy) <= t / 2
    return inside


def poly(points):
    def inside(x, y):
        n, c = len(points), False
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                c = not c
        return c
    return inside


def union(*fs):
    return lambda x, y: any(f(x, y) for f in fs)


WHITE = (235, 235, 235, 255)
BLUE = (66, 128, 255, 255)
GREEN = (70, 190, 90, 255)
RED = (220, 70, 60, 255)
AMBER = (245, 180, 40, 255)
DARK = (40, 40, 40, 255)


def arrow_curve(s, flip):
    """A bent arrow for undo (flip False) and redo (flip True) on an s x s canvas."""
    c = s / 2

    def mirror(f):
        return (lambda x, y: f(s - x, y)) if flip else f

    arc = lambda x, y: abs(math.hypot(x - c, y - c - s * 0.05) - s * 0.3) <= s * 0.06 and y >= c - s * 0.05
    head = poly([(s * 0.08, c - s * 0.05), (s * 0.32, c - s * 0.05), (s * 0.2, c - s * 0.3)])
    return mirror(union(arc, head))


def magnifier(s, sign):
    parts = [ring(s * 0.42, s * 0.42, s * 0.28, s * 0.09), seg(s * 0.62, s * 0.62, s * 0.9, s * 0.9, s * 0.14)]
    if sign in "+-":
        parts.append(seg(s * 0.28, s * 0.42, s * 0.56, s * 0.42, s * 0.08))
    if sign == "+":
        parts.append(seg(s * 0.42, s * 0.28, s * 0.42, s * 0.56, s * 0.08))
    return union(*parts)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    icons = {
        # A lens-like sun: the product's mark.
        "lumeno_icon.png": (64, 64, [(circle(32, 32, 30), (30, 40, 70, 255)), (circle(32, 32, 18), AMBER),
                                     (ring(32, 32, 24, 3), WHITE)]),
        "ovlogo.png": (60, 24, [(circle(12, 12, 10), AMBER), (ring(12, 12, 10, 2), WHITE),
                                (rect(26, 6, 28, 18), WHITE), (rect(26, 16, 34, 18), WHITE),
                                (ring(42, 12, 5, 2.2), WHITE), (seg(50, 7, 54, 18, 2.2), WHITE),
                                (seg(54, 18, 58, 7, 2.2), WHITE)]),
        "ok.png": (16, 16, [(union(seg(3, 8.5, 6.5, 12, 2.4), seg(6.5, 12, 13, 4, 2.4)), GREEN)]),
        "cancel.png": (16, 16, [(union(seg(4, 4, 12, 12, 2.4), seg(12, 4, 4, 12, 2.4)), RED)]),
        "menu.png": (16, 16, [(union(rect(3, 3.5, 13, 5), rect(3, 7.25, 13, 8.75), rect(3, 11, 13, 12.5)), WHITE)]),
        "undo.png": (24, 24, [(arrow_curve(24, False), WHITE)]),
        "redo.png": (24, 24, [(arrow_curve(24, True), WHITE)]),
        "zoomin.png": (22, 22, [(magnifier(22, "+"), WHITE)]),
        "zoomout.png": (22, 22, [(magnifier(22, "-"), WHITE)]),
        "zoomfit.png": (22, 22, [(union(seg(3, 3, 3, 8, 2), seg(3, 3, 8, 3, 2), seg(19, 3, 14, 3, 2),
                                        seg(19, 3, 19, 8, 2), seg(3, 19, 3, 14, 2), seg(3, 19, 8, 19, 2),
                                        seg(19, 19, 14, 19, 2), seg(19, 19, 19, 14, 2)), WHITE)]),
        "zoom11.png": (22, 22, [(union(seg(6, 5, 6, 17, 2.2), seg(16, 5, 16, 17, 2.2), circle(11, 8.5, 1.3),
                                       circle(11, 13.5, 1.3)), WHITE)]),
        "Original.png": (16, 16, [(rect(2, 3, 14, 13), (120, 120, 120, 255)), (poly([(2, 13), (7, 7), (11, 13)]), DARK)]),
        "Preview.png": (16, 16, [(rect(2, 3, 14, 13), BLUE), (poly([(2, 13), (7, 7), (11, 13)]), WHITE),
                                 (circle(11.5, 6, 1.5), AMBER)]),
        "resetall.png": (16, 16, [(union(ring(8, 8, 5, 2), ), WHITE), (rect(8, 1, 15, 7.5), (0, 0, 0, 0)),
                                  (poly([(8, 0.5), (13, 3), (8, 5.5)]), WHITE)]),
        "tumbling_dice.png": (16, 16, [(poly([(8, 1), (15, 5), (8, 9), (1, 5)]), WHITE),
                                       (poly([(1, 5), (8, 9), (8, 15), (1, 11)]), (190, 190, 190, 255)),
                                       (poly([(15, 5), (8, 9), (8, 15), (15, 11)]), (150, 150, 150, 255)),
                                       (circle(8, 5, 1.1), DARK), (circle(4.5, 9.5, 1), DARK), (circle(11.5, 10, 1), DARK)]),
        "warning.png": (16, 16, [(poly([(8, 1), (15.5, 14.5), (0.5, 14.5)]), AMBER),
                                 (union(rect(7.2, 5, 8.8, 10), circle(8, 12.3, 1)), DARK)]),
        "document.png": (16, 16, [(poly([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)]), WHITE),
                                  (union(rect(5, 6, 11, 6.8), rect(5, 8.5, 11, 9.3), rect(5, 11, 9, 11.8)), (120, 120, 120, 255))]),
        "presetAdd.png": (16, 16, [(union(rect(7, 2, 9, 14), rect(2, 7, 14, 9)), GREEN)]),
        "presetDelete.png": (16, 16, [(rect(2, 7, 14, 9), RED)]),
        "presetImport.png": (16, 16, [(union(seg(8, 1.5, 8, 9, 2), poly([(4, 7), (12, 7), (8, 11.5)]),
                                             rect(2, 13, 14, 14.5)), WHITE)]),
        "presetExport.png": (16, 16, [(union(seg(8, 11, 8, 4, 2), poly([(4, 6), (12, 6), (8, 1.5)]),
                                             rect(2, 13, 14, 14.5)), WHITE)]),
    }
    only = set(sys.argv[1:])
    for name, (w, h, layers) in icons.items():
        if only and name not in only:
            continue
        png(OUT / name, w, h, render(w, h, layers))


if __name__ == "__main__":
    main()
