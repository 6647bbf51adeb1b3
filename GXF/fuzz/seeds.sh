# Seeds of the GXF fuzz target; sourced by scripts/fuzz.sh. Selector 0 to 4
# parse one payload (map, field locator table, UMF, media header, unknown),
# 5 and above walk a stream of packets.
gxf_media() {  # name options...
  local name=$1
  shift
  ffmpeg -v error -y -f lavfi -i "testsrc=size=720x576:rate=25:duration=0.2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.2" "$@" -f gxf "$media/$name"
}
gxf_media gxf-mpeg2.gxf -map 0:v -map 1:a -map 1:a -c:v mpeg2video -g 6 -bf 2 -b:v 4M -c:a pcm_s16le
gxf_media gxf-dv.gxf -map 0:v -map 1:a -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le
for file in gxf-mpeg2.gxf gxf-dv.gxf; do
  { byte 5; head -c 65536 "$media/$file"; } | seed gxf_packets_fuzz "$file"
done
# The map and UMF payloads alone (the first packets of the file).
python3 - "$media/gxf-mpeg2.gxf" "$seeds/gxf_packets_fuzz" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
at = 0
while at + 16 <= len(data) and data[at:at + 5] == b'\0\0\0\0\1':
    kind = data[at + 5]
    length = int.from_bytes(data[at + 6:at + 10], 'big')
    selector = {0xBC: 0, 0xFC: 1, 0xFD: 2, 0xBF: 3}.get(kind)
    if selector is not None and selector != 3 or (selector == 3 and at < 20000):
        with open(f'{sys.argv[2]}/packet-{at}', 'wb') as out:
            out.write(bytes([selector]) + data[at + 16:at + length][:65536])
    if length < 16:
        break
    at += length
PY
# Whole short files for the reader target (selector 0 reads from the start,
# others from that in-point; 64 and above from a file on disk).
for file in gxf-mpeg2.gxf gxf-dv.gxf; do
  { byte 0; cat "$media/$file"; } | seed gxf_reader_fuzz "$file"
  { byte 3; cat "$media/$file"; } | seed gxf_reader_fuzz "$file-in3"
  { byte 64; cat "$media/$file"; } | seed gxf_reader_fuzz "$file-on-disk"
done
# Two clips on every track with two pre-charge video frames between them, at
# 29.97 with the first clip ending inside a cadence: the clip-transition reads.
python3 - "$seeds/gxf_reader_fuzz/two-clips.gxf" <<'PY'
import struct, sys
def header(kind, length):
    return b'\0\0\0\0\1' + bytes([kind]) + struct.pack('>I', length) + b'\0\0\0\0\xe1\xe2'
def item(tag, value):
    return bytes([tag, len(value)]) + value
def track(code, number, name, extra):
    body = item(0x4C, name + b'\0') + extra
    return bytes([code, 0xC0 + number]) + struct.pack('>H', len(body)) + body
material = item(0x40, b'm\0')
tracks = track(141, 0, b'm.D0', item(0x4D, b'\1' + bytes(7)))
tracks += b''.join(track(138, c + 1, b'm.A%d' % c, item(0x4D, bytes(8))) for c in range(2))
payload = b'\xe0\xff' + struct.pack('>H', len(material)) + material + struct.pack('>H', len(tracks)) + tracks
payload += b'\xff' * (-len(payload) % 16)
out = header(0xBC, 16 + len(payload)) + payload
first, pre, second = 7, 2, 13
umf = bytearray(104 + 16 + 160 * 7)
struct.pack_into('<I', umf, 0, len(umf))
struct.pack_into('<I', umf, 24, 120)
struct.pack_into('<HH', umf, 96, 2, 1)
struct.pack_into('<H', umf, 102, 1)
for entry, clips in enumerate((2, 2, 1, 2)):
    struct.pack_into('<H', umf, 106 + 4 * entry, clips)
at = 120
for start, frames in ((0, first), (first, second)) * 2 + ((0, first + second), (0, first), (first, second)):
    struct.pack_into('<HxxxxxxII', umf, at, 160, 2 * frames, 0)
    struct.pack_into('<I', umf, at + 16, 2 * start)
    at += 160
out += header(0xFD, 21 + len(umf)) + b'\3' + struct.pack('>I', len(umf)) + bytes(umf)
def media(code, track, field, info, data):
    return header(0xBF, 32 + len(data)) + bytes([code - 0x80, track]) + struct.pack('>III', field, info, field) + b'\0\1' + data
upto = lambda x: x // 5 * 8008 + (x % 5 * 8008 + 2) // 5
frames = first + pre + second
samples = [b''.join(struct.pack('<H', (c << 15) | (f + 1) << 8 | (i & 0xFF)) for f in range(frames)
                    for i in range(upto(f + 1) - upto(f))) for c in range(2)]
written = 0
for f in range(frames):
    if 2 * upto(f + 1) > written:
        for c in range(2):
            out += media(138, c + 1, 2 * f, 32768, samples[c][written:written + 65536].ljust(65536, b'\0'))
        written += 65536
    number = f if f < first else first - 1 if f < first + pre else f - pre
    out += media(141, 0, 2 * number, 16, b'frame %10d' % f)
out += header(0xFB, 16)
open(sys.argv[1], 'wb').write(b'\0' + out)
PY
