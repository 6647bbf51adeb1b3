#!/usr/bin/env python3
"""Walks the KLV triplets of a file from its first byte, as any MXF reader
would, and prints one line per triplet:

    <offset> <end> <kind> <key in hex> [<tag>:<length> ...]

kind is "fill" (a fill item, whose value must be zeros), "set" (a local set,
whose items must fill its value exactly, with tags that are neither 0 nor
repeated, and an InstanceUID of 16 bytes) or "klv" (anything else). Exits 1
with a message on the first thing that is not well-formed KLV.

With --partitions it prints instead one line per partition pack,

    partition <offset> <header|body|footer> <status> <this> <previous> <footer> <index sid> <body sid>

and one line for the random index pack, "rip <body sid>:<offset> ...", after
checking the file's structure as a reader would rely on it: the RIP is the
last KLV, its closing length is its own, it lists every partition pack at its
offset with its BodySID; each pack names its own offset, the one before it,
and (when the footer is known) the footer's offset.

With --op1a it prints instead what a frame-wrapped OP1a file carries:

    partition <offset> <kind> <status> <kag> <footer> <header bytes> <index bytes> <index sid> <body sid>
    primer <entries>
    index <start> <duration> <edit unit bytes> <deltas> <entries> <first stream offset> <last stream offset>
    entry <temporal offset> <key-frame offset> <flags in hex> <stream offset>
    system <rate byte> <hh:mm:ss:ff> <drop> <continuity count>
    aes3 <element header byte 0> <samples> <channel valid flags>
    sound <element number> <value bytes>
    picture <value bytes>

after checking that the header metadata and the index segments of every
partition take exactly the bytes its pack announces, from the end of the
pack's fill.

With --sets it prints instead one line per local set of the header metadata,

    values <key in hex> <item label in hex>=<value in hex> ...

each item named by the label the primer pack gives its local tag (the tag in
four hex digits when the primer lacks it)."""
import mmap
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


PARTITION_KINDS = {2: "header", 3: "body", 4: "footer"}

def partition_kind(key):
    if key[:13].hex() != "060e2b34020501010d01020101":
        return None
    return PARTITION_KINDS.get(key[13])


def check_partitions(data, triplets):
    packs = []
    for at, key, value in triplets:
        kind = partition_kind(key)
        if kind is None:
            continue
        if len(value) < 88:
            fail(at, "partition pack too short")
        fields = [int.from_bytes(value[o:o + n], "big") for o, n in
                  ((8, 8), (16, 8), (24, 8), (32, 8), (48, 4), (52, 8), (60, 4))]
        this, previous, footer, _, index_sid, _, body_sid = fields
        packs.append((at, kind, key[14], this, previous, footer, index_sid, body_sid))
    if not packs:
        fail(0, "no partition pack")
    footers = [p for p in packs if p[1] == "footer"]
    footer_at = footers[-1][0] if footers else 0
    before = 0
    for at, kind, status, this, previous, footer, index_sid, body_sid in packs:
        if this != at:
            fail(at, f"ThisPartition {this}")
        if previous != before:
            fail(at, f"PreviousPartition {previous}, not {before}")
        if footer_at and footer != footer_at:
            fail(at, f"FooterPartition {footer}, not {footer_at}")
        before = at
        print(f"partition {at} {kind} {status} {this} {previous} {footer} {index_sid} {body_sid}")
    at, key, value = triplets[-1]
    if key[:13].hex() != "060e2b34020501010d01020101" or key[13] != 0x11:
        fail(at, "the last KLV is not a random index pack")
    if len(value) < 4 or (len(value) - 4) % 12:
        fail(at, "random index pack of the wrong length")
    if int.from_bytes(value[-4:], "big") != len(data) - at:
        fail(at, "the random index pack's closing length is not its own")
    entries = [(int.from_bytes(value[o:o + 4], "big"), int.from_bytes(value[o + 4:o + 12], "big"))
               for o in range(0, len(value) - 4, 12)]
    if entries != [(p[7], p[0]) for p in packs]:
        fail(at, f"the random index pack lists {entries}")
    print("rip " + " ".join(f"{sid}:{offset}" for sid, offset in entries))


def index_segment(value):
    """Start, duration, edit unit bytes, delta count and the entries' stream
    offsets of an index table segment."""
    fields, at = {}, 0
    while at + 4 <= len(value):
        tag = int.from_bytes(value[at:at + 2], "big")
        length = int.from_bytes(value[at + 2:at + 4], "big")
        fields[tag] = value[at + 4:at + 4 + length]
        at += 4 + length
    start = int.from_bytes(fields.get(0x3F0C, b""), "big", signed=True)
    duration = int.from_bytes(fields.get(0x3F0D, b""), "big", signed=True)
    eubc = int.from_bytes(fields.get(0x3F05, b""), "big")
    deltas = int.from_bytes(fields.get(0x3F09, b"\0" * 4)[:4], "big")
    offsets, described = [], []
    entries = fields.get(0x3F0A, b"")
    if len(entries) >= 8:
        count = int.from_bytes(entries[:4], "big")
        size = int.from_bytes(entries[4:8], "big")
        if 8 + count * size > len(entries) or (count and size < 11):
            fail(0, "index entry array cut short")
        offsets = [int.from_bytes(entries[8 + n * size + 3:8 + n * size + 11], "big") for n in range(count)]
        described = [(int.from_bytes(entries[8 + n * size:8 + n * size + 1], "big", signed=True),
                      int.from_bytes(entries[9 + n * size:10 + n * size], "big", signed=True),
                      entries[10 + n * size]) for n in range(count)]
    return start, duration, eubc, deltas, offsets, described


def check_op1a(triplets):
    region = None  # (what, first byte, end) of header metadata or index segments
    for n, (at, key, value) in enumerate(triplets):
        kind = partition_kind(key)
        end = at + 16 + 4 + len(value)
        if kind is not None:
            fields = [int.from_bytes(value[o:o + n], "big") for o, n in
                      ((4, 4), (24, 8), (32, 8), (40, 8), (48, 4), (60, 4))]
            kag, footer, header_bytes, index_bytes, index_sid, body_sid = fields
            print(f"partition {at} {kind} {key[14]} {kag} {footer} {header_bytes} {index_bytes} {index_sid} {body_sid}")
            start = end
            if n + 1 < len(triplets) and is_fill(triplets[n + 1][1]):
                start = triplets[n + 1][0] + 20 + len(triplets[n + 1][2])
            region = (start, start + header_bytes, start + header_bytes + index_bytes)
            continue
        if region and region[1] > region[0] and at == region[0] and key[:13].hex() != "060e2b34020501010d01020101":
            fail(at, "header metadata does not start with the primer pack")
        if region and at < region[1] < end:
            fail(at, "a KLV crosses the end of the header metadata")
        if region and at < region[2] < end:
            fail(at, "a KLV crosses the end of the index segments")
        if key[:13].hex() == "060e2b34020501010d01020101" and key[13] == 0x05:
            print(f"primer {int.from_bytes(value[:4], 'big')}")
        elif key[:13].hex() == "060e2b34025301010d01020101" and key[13] == 0x10:
            start, duration, eubc, deltas, offsets, described = index_segment(value)
            first = offsets[0] if offsets else "-"
            last = offsets[-1] if offsets else "-"
            print(f"index {start} {duration} {eubc} {deltas} {len(offsets)} {first} {last}")
            for (temporal, key_frame, flags), offset in zip(described, offsets):
                print(f"entry {temporal} {key_frame} {flags:02x} {offset}")
        elif key[4:8].hex() == "02050101" and key[12:14].hex() == "0401":
            if len(value) != 57:
                fail(at, "system metadata pack of the wrong length")
            tc = value[41:45]
            frames = f"{tc[0] & 0x3F:02x}"
            text = f"{tc[3]:02x}:{tc[2]:02x}:{tc[1]:02x}:{frames}"
            print(f"system {value[1]} {text} {1 if tc[0] & 0x40 else 0} {int.from_bytes(value[5:7], 'big')}")
        elif key[4] == 0x01 and key[12] == 0x06 and key[14] == 0x10:
            if len(value) < 4:
                fail(at, "AES3 element without its header")
            samples = int.from_bytes(value[1:3], "little")
            if len(value) != 4 + 32 * samples:
                fail(at, f"AES3 element of {len(value)} bytes for {samples} samples")
            print(f"aes3 {value[0]} {samples} {value[3]:02x}")
        elif key[4] == 0x01 and key[12] == 0x16:
            print(f"sound {key[15]} {len(value)}")
        elif key[4] == 0x01 and key[12] in (0x05, 0x15, 0x18):
            print(f"picture {len(value)}")


def print_sets(triplets):
    labels = {}
    for at, key, value in triplets:
        if key[:13].hex() == "060e2b34020501010d01020101" and key[13] == 0x05:
            if len(value) < 8:
                fail(at, "primer pack cut short")
            count, size = int.from_bytes(value[:4], "big"), int.from_bytes(value[4:8], "big")
            if size != 18 or 8 + count * size != len(value):
                fail(at, "primer pack entries do not fill it")
            for n in range(count):
                entry = value[8 + n * 18:8 + (n + 1) * 18]
                labels[int.from_bytes(entry[:2], "big")] = entry[2:].hex()
            continue
        if key[4] != 0x02 or key[5] != 0x53 or is_fill(key):
            continue
        words, here = ["values", key.hex()], 0
        while here + 4 <= len(value):
            tag = int.from_bytes(value[here:here + 2], "big")
            length = int.from_bytes(value[here + 2:here + 4], "big")
            item = value[here + 4:here + 4 + length]
            words.append(f"{labels.get(tag, f'{tag:04x}')}={item.hex()}")
            here += 4 + length
        print(" ".join(words))


def main():
    partitions = sys.argv[1] == "--partitions"
    op1a = sys.argv[1] == "--op1a"
    sets = sys.argv[1] == "--sets"
    # The file mapped, its values views into the mapping: a written file
    # holds megabytes of essence of which only the lengths are asked, and
    # copying them all was most of the walk's time.
    with open(sys.argv[-1], "rb") as file:
        data = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) if file.seek(0, 2) else b""
    view = memoryview(data)
    triplets = []
    at = 0
    while at < len(data):
        key = data[at:at + 16]
        if len(key) < 16 or key[:4] != SMPTE:
            fail(at, "not a key")
        length, start = ber(data, at + 16)
        end = start + length
        if end > len(data):
            fail(at, "value runs past the end of the file")
        value = view[start:end]
        triplets.append((at, key, value))
        words = [f"{at}", f"{end}"]
        if is_fill(key):
            if bytes(value).count(0) != len(value):
                fail(at, "fill value not zero")
            words.append("fill")
        elif key[4] == 0x02 and key[5] == 0x53:
            words.append("set")
        else:
            words.append("klv")
        words.append(key.hex())
        if words[2] == "set":
            words += local_items(value, start)
        if not partitions and not op1a and not sets:
            print(" ".join(words))
        at = end
    if partitions:
        check_partitions(data, triplets)
    if op1a:
        check_op1a(triplets)
    if sets:
        print_sets(triplets)


main()
