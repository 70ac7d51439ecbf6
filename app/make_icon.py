#!/usr/bin/env python3
"""Draws the program's icon and writes it as opcreg.ico: one 32 x 32 image in
32-bit colour with alpha. A sheet of the object list with a green plus over its
corner. Run it again after a change and commit both files."""

import struct
import sys
from pathlib import Path

SIZE = 32
SAMPLES = 4  # per axis, for smooth edges


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def shape_at(x, y):
    """The colour (r, g, b, a) of the topmost shape at the point, or None."""
    # The plus on its green disc, lower right.
    dx, dy = x - 23.0, y - 23.0
    if dx * dx + dy * dy <= 8.5 ** 2:
        if (abs(dx) <= 1.6 and abs(dy) <= 5.0) or (abs(dy) <= 1.6 and abs(dx) <= 5.0):
            return (255, 255, 255, 255)
        return (46, 160, 67, 255)
    if dx * dx + dy * dy <= 10.0 ** 2:
        return None  # a clear ring parts the disc from the sheet
    # The sheet: a white page with a dark outline and lines of entries.
    if rounded_rect(x, y, 4.0, 2.0, 24.0, 29.0, 2.0):
        if not rounded_rect(x, y, 5.2, 3.2, 22.8, 27.8, 1.2):
            return (52, 73, 94, 255)
        for row in range(4):
            top = 7.0 + row * 4.5
            if top <= y <= top + 1.8 and 8.0 <= x <= (20.0 if row % 2 == 0 else 17.0):
                return (70, 110, 170, 255)
        return (250, 250, 250, 255)
    return None


def pixel(px, py):
    r = g = b = a = 0.0
    n = SAMPLES * SAMPLES
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = shape_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if colour:
                r += colour[0] * colour[3]
                g += colour[1] * colour[3]
                b += colour[2] * colour[3]
                a += colour[3]
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(a / n))


def ico_bytes():
    rows = []
    for py in range(SIZE - 1, -1, -1):  # bottom-up, as bitmaps are stored
        row = bytearray()
        for px in range(SIZE):
            r, g, b, a = pixel(px, py)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    colour = b"".join(rows)
    # The AND mask is all zeros: the alpha channel decides transparency.
    mask = bytes(SIZE * ((SIZE + 31) // 32 * 4))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("opcreg.ico")
    out.write_bytes(ico_bytes())


if __name__ == "__main__":
    main()
