# Seeds of the engine's fuzz targets; sourced by scripts/fuzz.sh (see
# core/fuzz/seeds.sh for the helpers).

# Audio matrix files: the selector's low bits are the input channels, its
# high bit an interleaved destination.
printf '// news mix\nif_num_input_channels_is_4\n1L,3l\n2R,3r\nelse\n1,2:24 -3db\nsilence\n' >"$media/news.am"
{ byte 4; cat "$media/news.am"; } | seed engine_audio_matrix_fuzz news-4
{ byte 136; cat "$media/news.am"; } | seed engine_audio_matrix_fuzz news-8-interleaved
{ byte 2; printf '1\r\n1\r\n2:24\r\n// a note\r\n\r\n2\r\n'; } | seed engine_audio_matrix_fuzz pairs-crlf

# Layer II (selector 0, one track; 2, two) and AAC units as records of a
# 32-bit little-endian length and the unit (selector 1 and 3).
ffmpeg -v error -y -f lavfi -i "sine=f=440:r=48000:d=0.1" -ac 2 -c:a mp2 -b:a 256k -f mp2 "$media/engine.mp2"
ffmpeg -v error -y -f lavfi -i "sine=f=440:r=48000:d=0.1" -ac 1 -c:a mp2 -b:a 96k -f mp2 "$media/engine-mono.mp2"
{ byte 0; cat "$media/engine.mp2"; } | seed engine_audio_decode_fuzz layer2
{ byte 2; cat "$media/engine.mp2" "$media/engine.mp2"; } | seed engine_audio_decode_fuzz layer2-two-tracks
{ byte 0; cat "$media/engine-mono.mp2"; } | seed engine_audio_decode_fuzz layer2-mono
ffmpeg -v error -y -f lavfi -i "sine=f=440:r=48000:d=0.1" -ac 2 -c:a aac -b:a 128k -f adts "$media/engine.aac"
python3 - "$media/engine.aac" "$media/engine.records" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
out = bytearray()
at = 0
while at + 7 <= len(data):
    header = 7 if data[at + 1] & 1 else 9
    length = (data[at + 3] & 3) << 11 | data[at + 4] << 3 | data[at + 5] >> 5
    unit = data[at + header:at + length]
    out += struct.pack("<I", len(unit)) + unit
    at += length
open(sys.argv[2], "wb").write(out)
PY
{ byte 1; cat "$media/engine.records"; } | seed engine_audio_decode_fuzz aac
{ byte 67; cat "$media/engine.records"; } | seed engine_audio_decode_fuzz aac-skip

# IMX frames (intra MPEG-2 4:2:2 at 30 Mbit/s, a sequence and a GOP header per
# frame); the selector picks the rate and the time code written.
ffmpeg -v error -y -f lavfi -i "testsrc=size=720x608:rate=25:duration=0.04" -c:v mpeg2video -g 1 -pix_fmt yuv422p \
  -b:v 30M -minrate 30M -maxrate 30M -bufsize 1200000 -f mpeg2video "$media/engine-imx.m2v"
{ byte 0; cat "$media/engine-imx.m2v"; } | seed engine_imx_timecode_fuzz imx-25
{ byte 7; cat "$media/engine-imx.m2v"; } | seed engine_imx_timecode_fuzz imx-2997
{ byte 3; printf '\x00\x00\x01\xb3\x2d\x02\x60\x35\x00\x00\x01\x00\x00\x0f\x00\x00\x01\xb8\x00\x08\x00\x40'; } |
  seed engine_imx_timecode_fuzz picture-first

# Video frames as records of a 16-bit big-endian length and the frame:
# MPEG-2 pictures (selector 0) and ProRes frames (selector 1, 5 for 8-bit pictures).
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=0.16" -pix_fmt yuv420p -c:v mpeg2video \
  -g 4 -bf 2 -q:v 8 -f mpeg2video "$media/engine.m2v"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=0.08" -pix_fmt yuv422p10le -c:v prores_ks \
  -profile:v 0 -qscale:v 31 -f rawvideo "$media/engine.prores"
python3 - "$media/engine.m2v" "$media/engine-m2v.records" "$media/engine.prores" "$media/engine-prores.records" <<'PY'
import struct, sys
def records(frames):
    return b"".join(struct.pack(">H", len(f)) + f for f in frames if len(f) < 65536)
data = open(sys.argv[1], "rb").read()
cuts = [i for i in range(len(data) - 3) if data[i:i + 4] == b"\0\0\1\0"]
starts = [0] + cuts[1:]
pictures = [data[a:b] for a, b in zip(starts, starts[1:] + [len(data)])]
open(sys.argv[2], "wb").write(records(pictures))
data = open(sys.argv[3], "rb").read()
frames, at = [], 0
while at + 4 <= len(data):
    n = struct.unpack(">I", data[at:at + 4])[0]
    if n < 8: break
    frames.append(data[at:at + n]); at += n
open(sys.argv[4], "wb").write(records(frames))
PY
{ byte 0; cat "$media/engine-m2v.records"; } | seed engine_video_decode_fuzz mpeg2
{ byte 1; cat "$media/engine-prores.records"; } | seed engine_video_decode_fuzz prores
# The same frames decoded to 8-bit pictures, as for an 8-bit encoder.
{ byte 5; cat "$media/engine-prores.records"; } | seed engine_video_decode_fuzz prores-8bit
# DNxHR LB frames (selector 2), each of one size, cut by that size.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v 2 -pix_fmt yuv422p -c:v dnxhd \
  -profile:v dnxhr_lb -f dnxhd "$media/engine.dnxhr"
python3 - "$media/engine.dnxhr" "$media/engine-dnxhr.records" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
size = len(data) // 2
frames = [data[:size], data[size:]]
open(sys.argv[2], "wb").write(b"".join(struct.pack(">H", len(f)) + f for f in frames))
PY
{ byte 2; cat "$media/engine-dnxhr.records"; } | seed engine_video_decode_fuzz dnxhr-lb
# DIF frames of each DV variant; the selector's low bits pick the sampling
# (0 DV25 625, 1 DV25 525, 2 DVCPRO25, 3 DVCPRO50 525, 4 and 5 DVCPRO HD
# 1080 at 25 and 29.97, 6 720p), bit 3 a DV destination, bit 4 one buffer.
ffmpeg -v error -y -f lavfi -i "testsrc=size=720x576:rate=25" -frames:v 2 -pix_fmt yuv420p -c:v dvvideo -f dv "$media/engine-dv25.dv"
ffmpeg -v error -y -f lavfi -i "testsrc=size=720x480:rate=30000/1001" -frames:v 1 -pix_fmt yuv422p -c:v dvvideo -f dv "$media/engine-dv50.dv"
ffmpeg -v error -y -f lavfi -i "testsrc=size=960x720:rate=60000/1001" -frames:v 1 -pix_fmt yuv422p -c:v dvvideo -f dv "$media/engine-dvhd720.dv"
{ byte 0; cat "$media/engine-dv25.dv"; } | seed engine_dv_decode_fuzz dv25
{ byte 24; cat "$media/engine-dv25.dv"; } | seed engine_dv_decode_fuzz dv25-one-buffer-to-dv
{ byte 3; cat "$media/engine-dv50.dv"; } | seed engine_dv_decode_fuzz dvcpro50-525
{ byte 6; cat "$media/engine-dvhd720.dv"; } | seed engine_dv_decode_fuzz dvcprohd-720

# JPEG 2000 frames: one code-stream, and two (the fields of an interlaced
# frame) with bytes after the last end marker.
ffmpeg -v error -y -f lavfi -i "testsrc=size=64x32:rate=25" -frames:v 1 -pix_fmt yuv422p10le -c:v jpeg2000 -f image2 "$media/engine-field.j2c"
seed engine_j2k_boundary_fuzz one-codestream <"$media/engine-field.j2c"
{ cat "$media/engine-field.j2c" "$media/engine-field.j2c"; printf 'padding'; } | seed engine_j2k_boundary_fuzz two-fields-padded

# H.264 access units (selector 3) as records of a flag byte (bit 0
# post-charge, bit 1 pre-charge), a 16-bit big-endian length and the unit: a
# stream of six, the last two post-charge, then a clip of two whose first
# unit has lost its parameter sets.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -frames:v 6 -pix_fmt yuv420p -c:v libx264 \
  -preset ultrafast -crf 40 -g 6 -bf 2 -x264-params aud=1 -f h264 "$media/engine.h264"
python3 - "$media/engine.h264" "$media/engine-h264.records" "$media/engine-h264-sets.bin" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
cuts = [i for i in range(len(data) - 4) if data[i:i + 5] == b"\0\0\0\1\x09"]
units = [data[a:b] for a, b in zip(cuts, cuts[1:] + [len(data)])]
def without_sets(unit):
    parts = unit.split(b"\0\0\0\1")
    return b"".join(b"\0\0\0\1" + p for p in parts[1:] if p and p[0] & 0x1F not in (7, 8))
flags = [0, 0, 0, 0, 1, 1, 0, 0]
frames = units + [without_sets(units[0]), units[1]]
out = b"".join(bytes([f]) + struct.pack(">H", len(u)) + u for f, u in zip(flags, frames) if len(u) < 65536)
open(sys.argv[2], "wb").write(out)
open(sys.argv[3], "wb").write(units[0][:512])
PY
{ byte 3; cat "$media/engine-h264.records"; } | seed engine_video_decode_fuzz h264-join
seed engine_h264_parameter_sets_fuzz first-unit <"$media/engine-h264-sets.bin"
printf '\x00\x00\x01\x67\x42\x00\x00\x00\x01\x68\xce\x00\x00\x01\x65\x88' | seed engine_h264_parameter_sets_fuzz three-byte-codes
