#!/usr/bin/env python3
"""Reads AES3 sample frames back into samples, written from the coding alone.

A sample frame is eight subframes, each a 32-bit little-endian word: bits 0-3
the subframe's slot (0 to 7, in order), bits 4-27 a 24-bit sample (a 16-bit
sample in bits 12-27, bits 4-11 zero), bits 28-31 zero. Slots with no channel
carry a zero sample.

usage: aes3_unpack.py IN BITS CHANNELS
Prints one line per sample frame: the signed samples of the first CHANNELS
slots. Fails on a word that breaks the coding.
"""
import struct
import sys


def main():
    path, bits, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = open(path, "rb").read()
    if len(data) % 32:
        sys.exit("not whole sample frames: %d bytes" % len(data))
    for frame in range(len(data) // 32):
        words = struct.unpack_from("<8I", data, frame * 32)
        samples = []
        for slot, word in enumerate(words):
            if word & 0xF != slot:
                sys.exit("frame %d: slot %d says %d" % (frame, slot, word & 0xF))
            if word >> 28:
                sys.exit("frame %d slot %d: bits 28-31 set" % (frame, slot))
            sample = (word >> 4) & 0xFFFFFF
            if bits == 16:
                if sample & 0xFF:
                    sys.exit("frame %d slot %d: a 16-bit sample with low bits" % (frame, slot))
                sample >>= 8
            top = 1 << (bits - 1)
            sample = sample - 2 * top if sample & top else sample
            if slot >= channels and sample:
                sys.exit("frame %d: slot %d has no channel but a sample" % (frame, slot))
            samples.append(sample)
        print(" ".join(str(s) for s in samples[:channels]))


if __name__ == "__main__":
    main()
