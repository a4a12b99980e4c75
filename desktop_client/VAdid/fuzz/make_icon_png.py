#!/usr/bin/env python3
"""Writes an icon file (ICO) whose one entry is a PNG of WIDTH x HEIGHT 8-bit grey pixels, all
black, as an input of the door_image fuzz target (its first byte 0: the bytes as they are).

The icon's directory says 256 x 256; the PNG inside says WIDTH x HEIGHT, and an icon reader that
decodes the PNG at its own size allocates WIDTH x HEIGHT bytes. 16000 x 16000 compresses to
about 250 KB, too large to keep in the tree.

    make_icon_png.py OUT [WIDTH HEIGHT]
"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))


def grey_png(width, height):
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    deflate = zlib.compressobj(9)
    row = bytes(1 + width)  # filter byte 0, then the row's pixels
    pixels = b"".join(deflate.compress(row) for _ in range(height)) + deflate.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) +
            chunk(b"IEND", b""))


def icon(payload):
    directory = struct.pack("<HHH", 0, 1, 1)
    # width and height 0 mean 256; 1 plane, 32 bits; the payload follows the 22-byte header
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(payload), 22)
    return directory + entry + payload


def main():
    out = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (16000, 16000)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "wb") as f:
        f.write(b"\x00" + icon(grey_png(width, height)))


if __name__ == "__main__":
    main()
