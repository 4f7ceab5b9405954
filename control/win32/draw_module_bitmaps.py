#!/usr/bin/env python3
"""Draws the module's pictures: the toolbox bitmaps of the two controls,
palvo.bmp (1) and palvo_mdi.bmp (2), 16 x 15 pixels, and the About box
picture about.bmp (208), 32 x 32 pixels.

All are 4 bits per pixel with the 16 standard colours on the button-face
grey (C0C0C0). Run it from anywhere; it writes next to itself.

    python3 control/win32/draw_module_bitmaps.py
"""
import os
import sys

# The palette and the file format are the panel bitmaps' own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))
from draw_bitmaps import bmp  # noqa: E402

FACE, INK, DARK, BLUE, WHITE, RED = 7, 0, 8, 4, 15, 9

def canvas(width, height):
    return [[FACE] * width for _ in range(height)]


def fader(rows, x, top, bottom, knob):
    """A vertical fader: a dark slot from `top` to `bottom` at column x and a
    three-pixel-wide knob two rows high at row `knob`."""
    for y in range(top, bottom + 1):
        rows[y][x] = DARK
    for y in (knob, knob + 1):
        for dx in (-1, 0, 1):
            rows[y][x + dx] = INK


def palvo():
    """Two faders side by side, the mixer's two outputs."""
    rows = canvas(16, 15)
    fader(rows, 5, 2, 12, 4)
    fader(rows, 10, 2, 12, 9)
    return rows


def palvo_mdi():
    """A window frame with a blue caption holding one fader: the control that
    carries the panel in a host window."""
    rows = canvas(16, 15)
    for x in range(1, 15):
        rows[1][x] = rows[2][x] = BLUE
        rows[13][x] = INK
    for y in range(1, 14):
        rows[y][1] = rows[y][14] = INK
    for y in range(3, 13):
        for x in range(2, 14):
            rows[y][x] = WHITE
    fader(rows, 8, 4, 11, 6)
    return rows


def about():
    """Four faders at different levels on a white panel with a red line
    across them: a mix in progress."""
    rows = canvas(32, 32)
    for y in range(2, 30):
        for x in range(2, 30):
            rows[y][x] = WHITE
    for x in range(2, 30):
        rows[2][x] = rows[29][x] = INK
    for y in range(2, 30):
        rows[y][2] = rows[y][29] = INK
    for column, knob in zip((8, 13, 18, 23), (8, 14, 20, 11)):
        fader(rows, column, 5, 26, knob)
    for x in range(4, 28):
        rows[16][x] = RED
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, rows in (("palvo.bmp", palvo()), ("palvo_mdi.bmp", palvo_mdi()),
                       ("about.bmp", about())):
        with open(os.path.join(here, name), "wb") as out:
            out.write(bmp(rows))


if __name__ == "__main__":
    main()
