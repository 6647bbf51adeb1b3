# Seeds of the QuickTime code's fuzz target; sourced by scripts/fuzz.sh (see
# core/fuzz/seeds.sh for the helpers). The selector byte's low bit names the
# file an MP4 (1) or a MOV (0).

# A few frames of each kind of movie ffmpeg makes, 'moov' first and last.
qtseed() {  # name selector options...
  local name=$1 selector=$2
  shift 2
  ffmpeg -v error -y -f lavfi -i "testsrc=s=320x240:r=25" -f lavfi -i "sine=r=48000" -t 0.2 "$@" \
    "$media/qt-$name"
  { byte "$selector"; cat "$media/qt-$name"; } | seed quicktime_atom_walk_fuzz "$name"
}
qtseed h264.mov 0 -c:v libx264 -bf 2 -g 4 -c:a pcm_s16be
qtseed h264-aac.mp4 1 -c:v libx264 -bf 2 -g 4 -c:a aac -movflags +faststart
qtseed h264-aac-last.mp4 1 -c:v libx264 -c:a aac
qtseed dv.mov 0 -s 720x576 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le
qtseed prores.mov 0 -c:v prores_ks -profile:v 3 -c:a pcm_s24le
qtseed mpeg2.mov 0 -c:v mpeg2video -pix_fmt yuv422p -timecode 10:00:00:00 -c:a pcm_s24be
qtseed v210.mov 0 -c:v v210 -an
qtseed mp4v.mp4 1 -c:v mpeg2video -c:a aac

# Reference records: an alias record with a path field (selector 0) and a
# 'code' payload with two 'RU*A' children (selector 1).
python3 - "$seeds" <<'PY'
import os, struct, sys
out = os.path.join(sys.argv[1], "quicktime_reference_record_fuzz")
os.makedirs(out, exist_ok=True)
path = b"Macintosh HD:Media:Show:clip.dv"
fields = struct.pack(">HH", 1, 3) + b"abc\0" + struct.pack(">HH", 2, len(path)) + path + b"\0" + struct.pack(">HH", 0xFFFF, 0)
fixed = bytearray(150)
struct.pack_into(">H", fixed, 4, 150 + len(fields))
open(os.path.join(out, "alias"), "wb").write(b"\0" + bytes(fixed) + fields)
def child(text):
    return struct.pack(">I4s", 20 + len(text), b"RU*A") + bytes(12) + text
payload = bytes(16) + b"sean" + struct.pack(">III", 1, 2, 0) + child(b"tns3:bucket\\a.mov\0") + child(b"\\\\h\\s\\b.wav\0")
open(os.path.join(out, "code"), "wb").write(b"\1" + payload)
PY
