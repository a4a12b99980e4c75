#!/usr/bin/env python3
"""Writes a 1 x 1 grey PNG with CHUNKS zTXt chunks, each of which inflates to TEXT_BYTES bytes
of text, as an input of the door_image fuzz target (its first byte 0: the bytes as they are).

An image reader that inflates and keeps the texts before it tells the size takes CHUNKS x
TEXT_BYTES and more in many allocations of a few megabytes, which no malloc limit sees: 40
chunks of 7.9 MB (libpng refuses a chunk that inflates to 8,000,000 bytes or more) are 310 KB.

    make_png_texts.py OUT [CHUNKS TEXT_BYTES]
"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))


def main():
    out = sys.argv[1]
    chunks, text_bytes = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (40, 7900000)
    header = struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
    # keyword, NUL, compression method 0, the zlib stream
    text = b"Comment\0\0" + zlib.compress(b"a" * text_bytes, 9)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"zTXt", text) * chunks +
           chunk(b"IDAT", zlib.compress(b"\0\0", 9)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "wb") as f:
        f.write(b"\x00" + png)


if __name__ == "__main__":
    main()
