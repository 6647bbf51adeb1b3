#!/usr/bin/env python3
"""Writes a QuickTime reference movie from a JSON description, knowing nothing
of the reader: one video track whose samples lie in another file named by an
'alis' record (the 150-byte form), a 'url ' entry carrying the same record, or
a 'code' atom with an 'RU*A' child.

usage: ref_movie.py DESCRIPTION.json OUT.mov
description: {"rate": 25, "width": 720, "height": 576, "format": "dvcp",
              "form": "alis" | "url " | "code", "path": "/abs/file.dv",
              "samples": [[offset, size], ...]}
optional:     "per_chunk": samples per chunk (1; a chunk's samples must lie
              back to back), "co64": 64-bit chunk offsets, "ffhd": hex bytes of
              an 'ffhd' atom in the sample description, "refs": data
              references to the same path (1), each with its own sample
              description; with 2 the second covers the chunks from "split".
"""
import json
import struct
import sys


def atom(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode("latin-1")) + payload


def full(kind, payload, flags=0):
    return atom(kind, struct.pack(">I", flags) + payload)


def alias_record(path):
    text = path.encode("utf-8")
    fields = struct.pack(">HH", 2, len(text)) + text + (b"\0" if len(text) % 2 else b"")
    fields += struct.pack(">HH", 0xFFFF, 0)
    fixed = bytearray(150)
    struct.pack_into(">H", fixed, 4, 150 + len(fields))
    return bytes(fixed) + fields


def code_atom(path):
    text = path.encode("utf-8") + b"\0"
    child = struct.pack(">I4s", 20 + len(text), b"RU*A") + bytes(12) + text
    return atom("code", bytes(16) + b"sean" + struct.pack(">III", 1, 1, 0) + child)


def main():
    desc = json.load(open(sys.argv[1]))
    rate, width, height = desc["rate"], desc["width"], desc["height"]
    samples = desc["samples"]
    count = len(samples)
    form, path = desc["form"], desc["path"]
    # With a 'code' atom the alias names only the file (its extension chooses
    # the clip); the atom gives the path.
    alias_text = path.replace("\\", ":").lstrip(":") if form == "code" else path
    refs = desc.get("refs", 1)
    per_chunk = desc.get("per_chunk", 1)
    entry = atom("alis" if form == "code" else form, struct.pack(">I", 0) + alias_record(alias_text))
    dref = full("dref", struct.pack(">I", refs) + entry * refs)
    children = atom("ffhd", bytes.fromhex(desc["ffhd"])) if "ffhd" in desc else b""

    def video_entry(ref_index):
        return atom(desc["format"], bytes(6) + struct.pack(">H", ref_index) + bytes(2 + 2 + 4 + 4 + 4) +
                    struct.pack(">HHIIIH", width, height, 0x480000, 0x480000, 0, 1) + bytes(32) +
                    struct.pack(">Hh", 24, -1) + children)

    chunks = [samples[i:i + per_chunk] for i in range(0, count, per_chunk)]
    for chunk in chunks:
        for (offset, size), (following, _) in zip(chunk, chunk[1:]):
            assert offset + size == following, "a chunk's samples must lie back to back"
    stsc = [(1, per_chunk, 1)]
    if refs == 2:
        stsc.append((desc["split"], per_chunk, 2))
    if len(chunks[-1]) != per_chunk:
        stsc.append((len(chunks), len(chunks[-1]), stsc[-1][2]))
    stbl = full("stsd", struct.pack(">I", refs) + b"".join(video_entry(i + 1) for i in range(refs)))
    stbl += full("stts", struct.pack(">III", 1, count, 1))
    stbl += full("stsc", struct.pack(">I", len(stsc)) + b"".join(struct.pack(">III", *e) for e in stsc))
    stbl += full("stsz", struct.pack(">II", 0, count) + b"".join(struct.pack(">I", s) for _, s in samples))
    wide = desc.get("co64", False)
    stbl += full("co64" if wide else "stco", struct.pack(">I", len(chunks)) +
                 b"".join(struct.pack(">Q" if wide else ">I", c[0][0]) for c in chunks))
    minf = atom("minf", atom("dinf", dref) + atom("stbl", stbl) + (code_atom(path) if form == "code" else b""))
    hdlr = full("hdlr", b"mhlr" + b"vide" + bytes(12))
    mdhd = full("mdhd", bytes(8) + struct.pack(">II", rate, count) + bytes(4))
    tkhd = full("tkhd", bytes(16) + struct.pack(">I", count) + bytes(52) + struct.pack(">II", width << 16,
                                                                                       height << 16))
    trak_children = tkhd + atom("mdia", mdhd + hdlr + minf)
    mvhd = full("mvhd", bytes(8) + struct.pack(">II", rate, count) + bytes(80))
    movie = atom("ftyp", b"qt  " + bytes(4) + b"qt  ") + atom("moov", mvhd + atom("trak", trak_children))
    with open(sys.argv[2], "wb") as out:
        out.write(movie)


if __name__ == "__main__":
    main()
