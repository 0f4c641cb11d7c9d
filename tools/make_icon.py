#!/usr/bin/env python3
"""Writes the kit's program icon: two stations and an arrow from one to the other.

Usage: make_icon.py OUT.ico SIZExBPP [SIZExBPP ...]
  e.g. make_icon.py Fennic.ico 32x4 16x4

SIZE is 1..256 pixels (square images); BPP is 4 or 8 (palette images) or
24 (BGR). Every image carries an AND mask that makes the background
transparent. The same arguments always give the same bytes.
"""

import struct
import sys

# The sixteen colours of the classic palette, as (red, green, blue).
CLASSIC_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

BLACK = (0, 0, 0)
SILVER = (192, 192, 192)
GREY = (128, 128, 128)
NAVY = (0, 0, 128)
CYAN = (0, 255, 255)
RED = (255, 0, 0)


def palette_for(bpp):
    if bpp == 4:
        return CLASSIC_16
    # 8 bpp: the classic sixteen, a 6 x 6 x 6 colour cube, then greys.
    cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    greys = [(8 + 10 * i, 8 + 10 * i, 8 + 10 * i) for i in range(24)]
    return CLASSIC_16 + cube + greys


def in_rect(u, v, left, top, right, bottom):
    return left <= u < right and top <= v < bottom


def station(u, v, size):
    """The colour of a monitor on a stand whose bezel spans u 0.03..0.43, or None."""
    edge = 1.0 / size
    if in_rect(u, v, 0.08 + edge, 0.46 + edge, 0.38 - edge, 0.70 - edge):
        return CYAN if u < 0.16 and v < 0.56 else NAVY
    if in_rect(u, v, 0.08, 0.46, 0.38, 0.70):
        return BLACK
    if in_rect(u, v, 0.03 + edge, 0.41 + edge, 0.43 - edge, 0.78 - edge):
        return SILVER
    if in_rect(u, v, 0.03, 0.41, 0.43, 0.78):
        return BLACK
    if in_rect(u, v, 0.18, 0.78, 0.28, 0.86):
        return GREY
    if in_rect(u, v, 0.09, 0.86, 0.37, 0.94):
        return BLACK
    return None


def arrow(u, v):
    """The colour of the arrow from the left station to the right one, or None."""
    tip, head_base, middle, half_height = 0.95, 0.66, 0.22, 0.17
    if head_base <= u <= tip and abs(v - middle) <= (tip - u) / (tip - head_base) * half_height:
        return RED
    if in_rect(u, v, 0.16, middle - 0.05, head_base + 0.01, middle + 0.05):
        return RED
    return None


def motif(x, y, size):
    """The colour of pixel (x, y), counted from the top left, or None where transparent."""
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    colour = arrow(u, v)
    if colour is None:
        colour = station(u, v, size)
    if colour is None:
        colour = station(1.0 - u, v, size)  # the right station mirrors the left one
    return colour


def nearest_index(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], colour)))


def row_bytes(bits_per_row):
    return (bits_per_row + 31) // 32 * 4


def pack_row(values, bpp, stride):
    out = bytearray(stride)
    if bpp == 24:
        for i, (r, g, b) in enumerate(values):
            out[3 * i:3 * i + 3] = bytes((b, g, r))
        return bytes(out)
    bit = 0
    for value in values:
        shift = 8 - bpp - bit % 8
        out[bit // 8] |= value << shift
        bit += bpp
    return bytes(out)


def image(size, bpp):
    palette = palette_for(bpp) if bpp <= 8 else []
    xor_stride = row_bytes(size * bpp)
    and_stride = row_bytes(size)
    xor_rows, and_rows = [], []
    index_of = {}  # the motif has few colours: look each up once
    for y in reversed(range(size)):  # bitmaps are stored bottom-up
        colours = [motif(x, y, size) for x in range(size)]
        if bpp <= 8:
            for c in colours:
                if c is not None and c not in index_of:
                    index_of[c] = nearest_index(palette, c)
            values = [0 if c is None else index_of[c] for c in colours]
        else:
            values = [BLACK if c is None else c for c in colours]
        xor_rows.append(pack_row(values, bpp, xor_stride))
        and_rows.append(pack_row([1 if c is None else 0 for c in colours], 1, and_stride))
    bits = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bpp, 0, len(bits), 0, 0, 0, 0)
    colour_table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + colour_table + bits


def parse_format(text):
    try:
        size_text, bpp_text = text.lower().split("x")
        size, bpp = int(size_text), int(bpp_text)
    except ValueError:
        return None
    if not 1 <= size <= 256 or bpp not in (4, 8, 24):
        return None
    return size, bpp


def icon_file(formats):
    images = [image(size, bpp) for size, bpp in formats]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for (size, bpp), data in zip(formats, images):
        dimension = 0 if size == 256 else size
        colour_count = 16 if bpp == 4 else 0
        directory += struct.pack("<BBBBHHII", dimension, dimension, colour_count, 0, 1, bpp,
                                 len(data), offset)
        offset += len(data)
    return directory + b"".join(images)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    formats = [parse_format(arg) for arg in argv[2:]]
    if None in formats:
        bad = [arg for arg, f in zip(argv[2:], formats) if f is None]
        sys.stderr.write("make_icon.py: not a SIZExBPP with BPP 4, 8 or 24: %s\n" % " ".join(bad))
        return 2
    with open(argv[1], "wb") as out:
        out.write(icon_file(formats))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
