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
# others from that in-point).
for file in gxf-mpeg2.gxf gxf-dv.gxf; do
  { byte 0; cat "$media/$file"; } | seed gxf_reader_fuzz "$file"
  { byte 3; cat "$media/$file"; } | seed gxf_reader_fuzz "$file-in3"
done
