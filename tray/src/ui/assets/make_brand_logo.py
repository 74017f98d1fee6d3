#!/usr/bin/env python3
"""Draws the brand logo picture, brand_logo.png: a glowing ring on a transparent ground, 256x256
RGBA. A solid #FF9145 ring between radii 91 and 113 (of the 128 px half-size) with a pale
#FFE0B7 band at 101-105, inside a soft #FF5A1F glow that fades to nothing at the picture's edge
and at radius 70 inside. Run it again after changing it: python3 make_brand_logo.py"""

import math
import struct
import zlib
from pathlib import Path

SIZE = 256
HALF = SIZE / 2
SAMPLES = 4  # per axis, for smooth edges

RING = (0xFF, 0x91, 0x45)
BAND = (0xFF, 0xE0, 0xB7)
GLOW = (0xFF, 0x5A, 0x1F)


def smooth(edge0, edge1, x):
    t = min(1.0, max(0.0, (x - edge0) / (edge1 - edge0)))
    return t * t * (3 - 2 * t)


def coverage(r, inner, outer):
    """1 inside [inner, outer], with a one-pixel soft edge either side."""
    return smooth(inner - 0.5, inner + 0.5, r) * (1 - smooth(outer - 0.5, outer + 0.5, r))


def over(top, top_alpha, bottom, bottom_alpha):
    alpha = top_alpha + bottom_alpha * (1 - top_alpha)
    if alpha <= 0:
        return (0.0, 0.0, 0.0), 0.0
    colour = tuple((t * top_alpha + b * bottom_alpha * (1 - top_alpha)) / alpha for t, b in zip(top, bottom))
    return colour, alpha


def pixel(x, y):
    r = math.hypot(x - HALF, y - HALF)
    # The glow: strongest at the ring, gone at radius 70 inside and at the edge outside.
    if r < 102:
        glow = smooth(70, 102, r)
    else:
        glow = 1 - smooth(102, 128, r)
    colour, alpha = GLOW, 0.55 * glow * glow
    ring = coverage(r, 91, 113)
    colour, alpha = over(RING, ring, colour, alpha)
    band = coverage(r, 101, 105)
    colour, alpha = over(BAND, band, colour, alpha)
    return colour, alpha


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    (cr, cg, cb), a = pixel(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    acc[0] += cr * a
                    acc[1] += cg * a
                    acc[2] += cb * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a > 0:
                colour = [round(c / acc[3]) for c in acc[:3]]
            else:
                colour = [0, 0, 0]
            row += bytes(colour + [round(a * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    Path(__file__).with_name("brand_logo.png").write_bytes(png)


if __name__ == "__main__":
    main()
