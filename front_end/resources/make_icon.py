#!/usr/bin/env python3
"""Draws the updater's window picture, qvupdate_icon.png (256 x 256, RGBA).

A blue rounded square holding a white "Q" whose bowl carries a downward arrow: the suite's
letter and "fetch the new build". Shapes are tested per sample with 4 x 4 supersampling, so the
edges are smooth. Standard library only; run it from any folder:
    python3 make_icon.py [output.png]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 256
SUB = 4

TOP = (46, 125, 219)
BOTTOM = (22, 70, 150)
WHITE = (255, 255, 255)


def in_rounded_square(x, y):
    m, r = 8.0, 48.0
    lo, hi = m + r, SIZE - m - r
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and m <= x <= SIZE - m and m <= y <= SIZE - m


def in_capsule(x, y, ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= r * r


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def in_letter(x, y):
    cx, cy = 124.0, 120.0
    d = math.hypot(x - cx, y - cy)
    if 56.0 <= d <= 78.0:
        return True
    if in_capsule(x, y, 162.0, 160.0, 198.0, 200.0, 12.0):
        return True
    if 115.0 <= x <= 133.0 and 82.0 <= y <= 124.0:
        return True
    return in_triangle(x, y, (96.0, 118.0), (152.0, 118.0), (124.0, 152.0))


def pixel(px, py):
    bg = fg = 0
    for sy in range(SUB):
        for sx in range(SUB):
            x = px + (sx + 0.5) / SUB
            y = py + (sy + 0.5) / SUB
            if in_rounded_square(x, y):
                bg += 1
                if in_letter(x, y):
                    fg += 1
    n = SUB * SUB
    if bg == 0:
        return (0, 0, 0, 0)
    t = py / (SIZE - 1)
    base = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
    w = fg / bg
    rgb = [round(base[i] * (1 - w) + WHITE[i] * w) for i in range(3)]
    return (rgb[0], rgb[1], rgb[2], round(255 * bg / n))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "qvupdate_icon.png")
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(row)
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
