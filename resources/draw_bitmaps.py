#!/usr/bin/env python3
"""Draws the panel's button bitmaps: play.bmp (205) and swap.bmp (209).

Each is 16 x 15 pixels, 4 bits per pixel with the 16 standard colours, a
black glyph on the button-face grey (C0C0C0). Run it from anywhere; it
writes next to itself.

    python3 resources/draw_bitmaps.py
"""
import os
import struct

WIDTH, HEIGHT = 16, 15
FACE, INK = 7, 0  # palette indexes: C0C0C0 and 000000

# The 16 standard colours, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


def play():
    """A right-pointing triangle: rows 2..12, its tip at column 10."""
    rows = [[FACE] * WIDTH for _ in range(HEIGHT)]
    for y in range(2, 13):
        for x in range(5, 5 + 6 - abs(y - 7)):
            rows[y][x] = INK
    return rows


def swap():
    """A horizontal double-headed arrow: a two-pixel shaft on rows 7 and 8
    from column 2 to 13, heads three pixels deep at both ends."""
    rows = [[FACE] * WIDTH for _ in range(HEIGHT)]
    for x in range(2, 14):
        rows[7][x] = rows[8][x] = INK
    for k in range(4):
        for y in range(7 - k, 9 + k):
            rows[y][2 + k] = INK
            rows[y][13 - k] = INK
    return rows


def bmp(rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 4 + 31) // 32 * 4
    pixels = b""
    for row in reversed(rows):  # bottom-up
        line = bytes((row[x] << 4) | row[x + 1] for x in range(0, width, 2))
        pixels += line.ljust(stride, b"\0")
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels),
                       2835, 2835, 16, 0)
    return header + info + palette + pixels


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, rows in (("play.bmp", play()), ("swap.bmp", swap())):
        with open(os.path.join(here, name), "wb") as out:
            out.write(bmp(rows))


if __name__ == "__main__":
    main()
