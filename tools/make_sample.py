#!/usr/bin/env python3
"""Writes samples/sample.tif: a 32 x 16 palette image of 4 bits per pixel,
little-endian, one uncompressed strip, with a 16-colour map (colour bars).

usage: tools/make_sample.py [output]   (default: samples/sample.tif)
"""
import os
import struct
import sys

WIDTH, LENGTH, BITS = 32, 16, 4

# 16 colours: the eight corners of the RGB cube, then a grey ramp.
COLOURS = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255),
           (255, 255, 0), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
COLOURS += [(g, g, g) for g in range(16, 256, 30)][:8]


def strip():
    rows = bytearray()
    for y in range(LENGTH):
        for x in range(0, WIDTH, 2):
            hi = (x // 2 + y) % 16
            lo = (x // 2 + y + 1) % 16 if x % 4 else hi
            rows.append(hi << 4 | lo)
    return bytes(rows)


def build():
    data = strip()
    description = b"TAGWORK sample: 4-bit palette colour bars\0"
    software = b"tools/make_sample.py\0"
    cmap = [c[0] * 257 for c in COLOURS] + [c[1] * 257 for c in COLOURS] + [c[2] * 257 for c in COLOURS]

    # Layout: header, strip, directory, then the out-of-line values.
    strip_pos = 8
    entries = [
        (254, 4, 1, 0),
        (256, 3, 1, WIDTH),
        (257, 3, 1, LENGTH),
        (258, 3, 1, BITS),
        (259, 3, 1, 1),
        (262, 3, 1, 3),
        (270, 2, len(description), description),
        (273, 4, 1, strip_pos),
        (277, 3, 1, 1),
        (278, 3, 1, LENGTH),
        (279, 4, 1, len(data)),
        (282, 5, 1, struct.pack("<II", 72, 1)),
        (283, 5, 1, struct.pack("<II", 72, 1)),
        (296, 3, 1, 2),
        (305, 2, len(software), software),
        (320, 3, len(cmap), struct.pack("<%dH" % len(cmap), *cmap)),
    ]
    ifd_pos = strip_pos + len(data)
    values_pos = ifd_pos + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    values = b""
    for tag, typ, count, value in entries:
        if isinstance(value, bytes):
            if len(value) <= 4:
                field = value.ljust(4, b"\0")
            else:
                field = struct.pack("<I", values_pos + len(values))
                values += value
                if len(values) % 2:
                    values += b"\0"
        elif typ == 3:
            field = struct.pack("<HH", value, 0)
        else:
            field = struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, typ, count) + field
    ifd += struct.pack("<I", 0)
    return b"II" + struct.pack("<HI", 42, ifd_pos) + data + ifd + values


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "samples", "sample.tif")
    with open(out, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
