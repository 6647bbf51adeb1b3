#!/usr/bin/env python3
"""Turns raw 10-bit v210 pictures into 8-bit UYVY, written from the layout alone.

v210: each row is groups of 6 pixels in 16 bytes, four little-endian 32-bit
words, each holding three 10-bit samples in bits 0-9, 10-19 and 20-29:
    word 0: Cb0 Y0 Cr0   word 1: Y1 Cb2 Y2   word 2: Cr2 Y3 Cb4   word 3: Y4 Cr4 Y5
A row is padded to a multiple of 128 bytes. 8-bit UYVY: Cb0 Y0 Cr0 Y1 ...,
one byte a sample, a sample's top 8 of its 10 bits.

usage: v210_to_uyvy.py IN WIDTH HEIGHT OUT
"""
import struct
import sys


def v210_row_bytes(width):
    groups = (width + 5) // 6
    return (groups * 16 + 127) // 128 * 128


def convert(data, width, height):
    row_bytes = v210_row_bytes(width)
    frame_bytes = row_bytes * height
    out = bytearray()
    for frame in range(len(data) // frame_bytes):
        for y in range(height):
            row = data[frame * frame_bytes + y * row_bytes:frame * frame_bytes + (y + 1) * row_bytes]
            words = struct.unpack("<%dI" % (row_bytes // 4), row)
            samples = []
            for word in words:
                samples += [word & 0x3FF, (word >> 10) & 0x3FF, (word >> 20) & 0x3FF]
            out += bytes(sample >> 2 for sample in samples[:2 * width])
    return out


def main():
    source, width, height, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(convert(data, width, height))


if __name__ == "__main__":
    main()
