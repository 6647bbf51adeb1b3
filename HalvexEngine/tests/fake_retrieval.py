#!/usr/bin/env python3
"""A fake archive retrieval for the partial-restore tests: it writes the part
file of each sub-clip from the archive's store, for the byte window the
QuickTime index clip asks to restore, knowing nothing of the reader.

usage: fake_retrieval.py REQUESTS.json
requests: [{"store": "/abs/stored/a.dv", "part": "/abs/share/.KXRTemp/a1.part",
            "first": 200, "last": 224}, ...]   (frames, "last" included)

The window of a clip of frames first..last of a file whose video packets lie
at ffprobe's positions: from the packet before the first (the file's start
for a clip at frame 0) less the margin, not below 0; to the packet after the
last plus the margin, or to the end of all offsets (2^64 - 1) for a clip
that reaches the last packet. The part holds the store's bytes of the window
that the file has. Prints one {"store", "part", "start", "length"} per
request, as JSON, length being the window's (end - start).
"""
import json
import subprocess
import sys

MARGIN = 0x1200000
ALL_ONES = (1 << 64) - 1


def packet_positions(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pos", "-of", "csv=p=0", path], check=True, capture_output=True,
                         text=True).stdout
    return [int(line) for line in out.split() if line.strip()]


def window(positions, first, last):
    start = positions[first - 1] if first > 0 else 0
    start = 0 if start < MARGIN else start - MARGIN
    end = positions[last + 1] if last + 1 < len(positions) else 0
    end = ALL_ONES if end == 0 or end > ALL_ONES - MARGIN else end + MARGIN
    return start, end - start


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        requests = json.load(f)
    positions = {}
    done = []
    for r in requests:
        store = r["store"]
        if store not in positions:
            positions[store] = packet_positions(store)
        start, length = window(positions[store], r["first"], r["last"])
        with open(store, "rb") as source:
            source.seek(start)
            data = source.read(min(length, 1 << 40))
        with open(r["part"], "wb") as part:
            part.write(data)
        done.append({"store": store, "part": r["part"], "start": start, "length": length})
    json.dump(done, sys.stdout)


if __name__ == "__main__":
    main()
