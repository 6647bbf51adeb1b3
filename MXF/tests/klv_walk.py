#!/usr/bin/env python3
"""Walks the KLV triplets of a file from its first byte, as any MXF reader
would, and prints one line per triplet:

    <offset> <end> <kind> <key in hex> [<tag>:<length> ...]

kind is "fill" (a fill item, whose value must be zeros), "set" (a local set,
whose items must fill its value exactly, with tags that are neither 0 nor
repeated, and an InstanceUID of 16 bytes) or "klv" (anything else). Exits 1
with a message on the first thing that is not well-formed KLV."""
import sys

SMPTE = bytes.fromhex("060e2b34")


def fail(offset, message):
    print(f"{offset}: {message}", file=sys.stderr)
    sys.exit(1)


def ber(data, at):
    """The BER length at data[at] and the offset after it."""
    if at >= len(data):
        fail(at, "no length")
    first = data[at]
    if first < 0x80:
        return first, at + 1
    count = first & 0x7F
    if count == 0 or count > 8:
        fail(at, f"BER first byte {first:#04x}")
    if at + 1 + count > len(data):
        fail(at, "BER length cut short")
    return int.from_bytes(data[at + 1:at + 1 + count], "big"), at + 1 + count


def is_fill(key):
    return key[:7] == SMPTE + bytes.fromhex("010101") and key[8:] == bytes.fromhex("0301021001000000")


def local_items(value, offset):
    items, seen, at = [], set(), 0
    while at < len(value):
        if at + 4 > len(value):
            fail(offset + at, "item header cut short")
        tag = int.from_bytes(value[at:at + 2], "big")
        length = int.from_bytes(value[at + 2:at + 4], "big")
        if tag == 0 or tag in seen:
            fail(offset + at, f"tag {tag:#06x}")
        if at + 4 + length > len(value):
            fail(offset + at, f"item {tag:#06x} runs past its set")
        seen.add(tag)
        items.append(f"{tag:04x}:{length}")
        at += 4 + length
    if "3c0a:16" not in items:
        fail(offset, "no InstanceUID")
    return items


def main():
    data = open(sys.argv[1], "rb").read()
    at = 0
    while at < len(data):
        key = data[at:at + 16]
        if len(key) < 16 or key[:4] != SMPTE:
            fail(at, "not a key")
        length, start = ber(data, at + 16)
        end = start + length
        if end > len(data):
            fail(at, "value runs past the end of the file")
        value = data[start:end]
        words = [f"{at}", f"{end}"]
        if is_fill(key):
            if value.count(0) != len(value):
                fail(at, "fill value not zero")
            words.append("fill")
        elif key[4] == 0x02 and key[5] == 0x53:
            words.append("set")
        else:
            words.append("klv")
        words.append(key.hex())
        if words[2] == "set":
            words += local_items(value, start)
        print(" ".join(words))
        at = end


main()
