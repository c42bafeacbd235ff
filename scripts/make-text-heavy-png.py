#!/usr/bin/env python3
"""Writes a PNG whose compressed text inflates to far more than the file holds: a small
photograph-like image with COUNT zTXt "Description" chunks, each of which inflates to MB
megabytes. With the defaults (8 chunks of 60 MB) the file holds about half a megabyte and its
text 480 MB: the case for the peak memory and time of a run that carries a PNG's text into a
JPEG or TIFF result.

    python3 scripts/make-text-heavy-png.py OUT.png [COUNT [MB]]

Only the standard library is used.
"""
import struct
import sys
import zlib


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main() -> None:
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    width, height = 256, 192
    rows = b"".join(
        b"\0" + bytes((x * 7 + y * 3) % 256 for x in range(width) for _ in range(3))
        for y in range(height))
    # One compressor for all the chunks: each holds the same text, compressed once.
    text = zlib.compress(b"d" * (megabytes << 20), 9)
    png = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))]
    png += [chunk(b"zTXt", b"Description\0\0" + text) for _ in range(count)]
    png += [chunk(b"IDAT", zlib.compress(rows, 9)), chunk(b"IEND", b"")]
    with open(out, "wb") as f:
        f.write(b"".join(png))


if __name__ == "__main__":
    main()
