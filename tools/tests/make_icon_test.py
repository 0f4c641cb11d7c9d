#!/usr/bin/env python3
"""Checks the icon files that tools/make_icon.py writes: the directory, each
image's header, palette and masks, and that the same arguments give the same
bytes. Usage: make_icon_test.py PATH/TO/make_icon.py"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

FENNIC = ["32x4", "16x4"]
LUDROW = ["48x4", "48x8", "48x24", "32x4", "32x8", "32x24", "16x4", "16x8", "16x24"]


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True)


def write_icon(folder, name, formats):
    path = os.path.join(folder, name)
    result = run(path, *formats)
    assert result.returncode == 0, result.stderr
    with open(path, "rb") as f:
        return f.read()


def row_bytes(bits):
    return (bits + 31) // 32 * 4


def images(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), "not an icon file"
    for i in range(count):
        width, height, colours, zero, planes, bpp, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        yield {"width": width or 256, "height": height or 256, "colours": colours, "zero": zero,
               "planes": planes, "bpp": bpp, "bytes": data[offset:offset + size], "size": size,
               "offset": offset}


def and_mask(image):
    """The transparency of each pixel, top row first."""
    header = image["bytes"]
    width, height, bpp = image["width"], image["height"], image["bpp"]
    palette = 4 * (1 << bpp) if bpp <= 8 else 0
    xor_size = row_bytes(width * bpp) * height
    start = 40 + palette + xor_size
    stride = row_bytes(width)
    rows = []
    for y in range(height):
        row = header[start + y * stride:start + (y + 1) * stride]
        rows.append(tuple((row[x // 8] >> (7 - x % 8)) & 1 for x in range(width)))
    return list(reversed(rows))


class IconFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def test_directory_and_images_describe_each_other(self):
        for formats in (FENNIC, LUDROW):
            data = write_icon(self.folder, "icon.ico", formats)
            found = list(images(data))
            self.assertEqual([f"{i['width']}x{i['bpp']}" for i in found], formats)
            end = 6 + 16 * len(found)
            for image in found:
                with self.subTest(image=f"{image['width']}x{image['bpp']}"):
                    self.assertEqual(image["offset"], end, "images follow each other without gaps")
                    end += image["size"]
                    self.assertEqual(image["height"], image["width"])
                    self.assertEqual(image["colours"], 16 if image["bpp"] == 4 else 0)
                    self.assertEqual((image["zero"], image["planes"]), (0, 1))
                    (header_size, width, height, planes, bpp, compression, image_size) = struct.unpack_from(
                        "<IiiHHII", image["bytes"], 0)
                    self.assertEqual((header_size, width, height, planes, bpp, compression),
                                     (40, image["width"], 2 * image["width"], 1, image["bpp"], 0))
                    palette = 4 * (1 << bpp) if bpp <= 8 else 0
                    bits = row_bytes(width * bpp) * width + row_bytes(width) * width
                    self.assertEqual(image_size, bits)
                    self.assertEqual(image["size"], 40 + palette + bits)
            self.assertEqual(end, len(data))

    def test_every_depth_of_a_size_shows_the_same_shape_on_a_clear_background(self):
        data = write_icon(self.folder, "icon.ico", LUDROW)
        by_size = {}
        for image in images(data):
            by_size.setdefault(image["width"], []).append(and_mask(image))
        for size, masks in by_size.items():
            with self.subTest(size=size):
                self.assertTrue(all(mask == masks[0] for mask in masks))
                mask = masks[0]
                opaque = sum(row.count(0) for row in mask)
                self.assertGreater(opaque, size * size // 5, "the motif covers a good part")
                self.assertLess(opaque, size * size * 4 // 5, "with background around it")
                self.assertEqual(mask[0][0], 1, "the corner is transparent")

    def test_same_arguments_give_the_same_bytes(self):
        first = write_icon(self.folder, "first.ico", LUDROW)
        second = write_icon(self.folder, "second.ico", LUDROW)
        self.assertEqual(first, second)

    def test_refuses_formats_it_cannot_write(self):
        for bad in ("32x5", "0x4", "257x8", "32", "axb", "32x32"):
            with self.subTest(format=bad):
                path = os.path.join(self.folder, "bad.ico")
                result = run(path, "16x4", bad)
                self.assertNotEqual(result.returncode, 0)
                self.assertFalse(os.path.exists(path), "no file is written")
        self.assertNotEqual(run(os.path.join(self.folder, "none.ico")).returncode, 0)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
