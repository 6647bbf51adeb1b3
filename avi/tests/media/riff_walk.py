#!/usr/bin/env python3
"""Walks the RIFF chunks of an AVI file and prints them as JSON:

    riff_walk.py FILE

{"size": N, "error": TEXT or null, "chunks": [...]}: every chunk in file
order with its depth, offset (of its header), code, size and, for RIFF and
LIST, its type; the records a reader relies on are decoded beside it
(avih, strh, strf, dmlh, ISFT, indx, ix00/ix01, idx1). Written from the
published AVI and OpenDML layouts, apart from the system's own reader.
"""
import json
import struct
import sys


def decode(code, body):
    if code == "avih":
        f = struct.unpack_from("<10I", body)
        keys = ["microSecPerFrame", "maxBytesPerSec", "paddingGranularity", "flags", "totalFrames",
                "initialFrames", "streams", "suggestedBufferSize", "width", "height"]
        return dict(zip(keys, f))
    if code == "strh":
        t, h = body[0:4].decode("latin-1"), body[4:8].decode("latin-1")
        f = struct.unpack_from("<IHHIIIIIIII", body, 8)
        keys = ["flags", "priority", "language", "initialFrames", "scale", "rate", "start", "length",
                "suggestedBufferSize", "quality", "sampleSize"]
        d = dict(zip(keys, f))
        d.update(type=t, handler=h, frame=list(struct.unpack_from("<4h", body, 48)))
        return d
    if code == "strf" and len(body) >= 40 and struct.unpack_from("<I", body)[0] >= 40:
        f = struct.unpack_from("<IiiHH4sI", body)
        return {"biSize": f[0], "width": f[1], "height": f[2], "planes": f[3], "bitCount": f[4],
                "compression": f[5].decode("latin-1"), "sizeImage": f[6]}
    if code == "strf" and len(body) >= 16:
        f = struct.unpack_from("<HHIIHH", body)
        return {"formatTag": f[0], "channels": f[1], "samplesPerSec": f[2], "avgBytesPerSec": f[3],
                "blockAlign": f[4], "bitsPerSample": f[5]}
    if code == "dmlh":
        return {"totalFrames": struct.unpack_from("<I", body)[0], "restZero": not any(body[4:])}
    if code == "ISFT":
        return {"text": body.decode("latin-1")}
    if code == "indx":
        per, sub, kind, n = struct.unpack_from("<HBBI", body)
        cid = body[8:12].decode("latin-1")
        entries = [dict(zip(["offset", "size", "duration"], struct.unpack_from("<QII", body, 24 + 16 * i)))
                   for i in range(n)]
        rest = body[24 + 16 * n:]
        return {"longsPerEntry": per, "indexType": kind, "chunkId": cid, "entries": entries,
                "unusedZero": not any(rest)}
    if code in ("ix00", "ix01"):
        per, sub, kind, n = struct.unpack_from("<HBBI", body)
        cid = body[8:12].decode("latin-1")
        base = struct.unpack_from("<Q", body, 12)[0]
        entries = [list(struct.unpack_from("<II", body, 24 + 8 * i)) for i in range(n)]
        return {"longsPerEntry": per, "indexType": kind, "chunkId": cid, "base": base, "entries": entries}
    if code == "idx1":
        return {"entries": [[body[i:i + 4].decode("latin-1")] + list(struct.unpack_from("<III", body, i + 4))
                            for i in range(0, len(body) - 15, 16)]}
    if code == "JUNK":
        return {"zero": not any(body)}
    return None


def walk(data, start, end, depth, out):
    pos = start
    while pos + 8 <= end:
        code = data[pos:pos + 4].decode("latin-1")
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if pos + 8 + size > end:
            raise ValueError(f"chunk {code} at {pos} of size {size} passes its parent's end {end}")
        entry = {"depth": depth, "offset": pos, "code": code, "size": size}
        out.append(entry)
        if code in ("RIFF", "LIST"):
            entry["type"] = data[pos + 8:pos + 12].decode("latin-1")
            walk(data, pos + 12, pos + 8 + size, depth + 1, out)
        else:
            body = data[pos + 8:pos + 8 + size]
            if code in ("00dc", "01wb"):
                entry["padded"] = size % 2 == 1
            else:
                decoded = decode(code, body)
                if decoded is not None:
                    entry["fields"] = decoded
        # Our audio chunks carry no pad byte; everything else is padded.
        pos += 8 + size + (size & 1 if code != "01wb" else 0)
    if pos != end:
        raise ValueError(f"{end - pos} stray bytes at {pos}")


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    chunks = []
    error = None
    try:
        walk(data, 0, len(data), 0, chunks)
    except (ValueError, struct.error) as e:
        error = str(e)
    json.dump({"size": len(data), "error": error, "chunks": chunks}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
