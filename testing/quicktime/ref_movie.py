#!/usr/bin/env python3
"""Writes a QuickTime reference movie from a JSON description, knowing nothing
of the reader: one video track whose samples lie in another file named by an
'alis' record (the 150-byte form), a 'url ' entry carrying the same record, or
a 'code' atom with an 'RU*A' child.

usage: ref_movie.py DESCRIPTION.json OUT.mov
description: {"rate": 25, "width": 720, "height": 576, "format": "dvcp",
              "form": "alis" | "url " | "code", "path": "/abs/file.dv",
              "samples": [[offset, size], ...]}
optional:     "audio": a sound track of PCM in another file (see audio_track),
              "per_chunk": samples per chunk (1; a chunk's samples must lie
              back to back), "co64": 64-bit chunk offsets, "ffhd": hex bytes of
              an 'ffhd' atom in the sample description, "children": more atoms
              of it as [[type, hex payload], ...], "refs": data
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


def data_references(form, path, refs):
    # With a 'code' atom the alias names only the file (its extension chooses
    # the clip); the atom gives the path.
    alias_text = path.replace("\\", ":").lstrip(":") if form == "code" else path
    entry = atom("alis" if form == "code" else form, struct.pack(">I", 0) + alias_record(alias_text))
    return full("dref", struct.pack(">I", refs) + entry * refs)


def chunk_tables(stsc, offsets, wide):
    table = full("stsc", struct.pack(">I", len(stsc)) + b"".join(struct.pack(">III", *e) for e in stsc))
    return table + full("co64" if wide else "stco", struct.pack(">I", len(offsets)) +
                        b"".join(struct.pack(">Q" if wide else ">I", o) for o in offsets))


def track(handler, form, path, stbl, duration, timescale, media_duration, width=0, height=0, refs=1):
    minf = atom("minf", atom("dinf", data_references(form, path, refs)) +
                atom("stbl", stbl) + (code_atom(path) if form == "code" else b""))
    hdlr = full("hdlr", b"mhlr" + handler.encode("latin-1") + bytes(12))
    mdhd = full("mdhd", bytes(8) + struct.pack(">II", timescale, media_duration) + bytes(4))
    tkhd = full("tkhd", bytes(16) + struct.pack(">I", duration) + bytes(52) + struct.pack(">II", width << 16,
                                                                                          height << 16))
    return atom("trak", tkhd + atom("mdia", mdhd + hdlr + minf))


def video_track(desc):
    rate, width, height = desc["rate"], desc["width"], desc["height"]
    samples = desc["samples"]
    count = len(samples)
    refs = desc.get("refs", 1)
    per_chunk = desc.get("per_chunk", 1)
    children = atom("ffhd", bytes.fromhex(desc["ffhd"])) if "ffhd" in desc else b""
    children += b"".join(atom(kind, bytes.fromhex(payload)) for kind, payload in desc.get("children", []))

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
    stbl += full("stsz", struct.pack(">II", 0, count) + b"".join(struct.pack(">I", s) for _, s in samples))
    stbl += chunk_tables(stsc, [c[0][0] for c in chunks], desc.get("co64", False))
    return track("vide", desc["form"], desc["path"], stbl, count, rate, count, width, height, refs), count


def audio_track(desc, rate, frames):
    """PCM of a file at one byte offset: "format" ('sowt', 'twos'), "channels",
    "bits", "sample_rate", "offset", "samples", "per_chunk" (samples)."""
    channels, bits, sample_rate = desc["channels"], desc["bits"], desc["sample_rate"]
    count, per_chunk = desc["samples"], desc["per_chunk"]
    frame_bytes = channels * bits // 8
    entry = atom(desc["format"], bytes(6) + struct.pack(">HHH", 1, 0, 0) + bytes(4) +
                 struct.pack(">HHHHI", channels, bits, 0, 0, sample_rate << 16))
    stbl = full("stsd", struct.pack(">I", 1) + entry)
    stbl += full("stts", struct.pack(">III", 1, count, 1))
    stbl += full("stsz", struct.pack(">II", frame_bytes, count))
    offsets = list(range(desc["offset"], desc["offset"] + count * frame_bytes, per_chunk * frame_bytes))
    stsc = [(1, per_chunk, 1)]
    if count % per_chunk:
        stsc.append((len(offsets), count % per_chunk, 1))
    stbl += chunk_tables(stsc, offsets, False)
    return track("soun", desc["form"], desc["path"], stbl, frames, sample_rate, count)


def main():
    desc = json.load(open(sys.argv[1]))
    rate = desc["rate"]
    video, count = video_track(desc)
    traks = video + (audio_track(desc["audio"], rate, count) if "audio" in desc else b"")
    mvhd = full("mvhd", bytes(8) + struct.pack(">II", rate, count) + bytes(80))
    movie = atom("ftyp", b"qt  " + bytes(4) + b"qt  ") + atom("moov", mvhd + traks)
    with open(sys.argv[2], "wb") as out:
        out.write(movie)


if __name__ == "__main__":
    main()
