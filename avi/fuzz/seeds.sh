# Seeds of the AVI reader's fuzz target; sourced by scripts/fuzz.sh. Short
# files of ffmpeg's avi muxer and GStreamer's avimux, an OpenDML layout with
# standard and super indexes, and hand-made corner files. Selector 0 reads
# video then audio, 1 audio first, 2 through the tracks; 64 and above from
# a file on disk.
avi_ffmpeg() {  # name size video options...
  local name=$1 size=$2
  shift 2
  ffmpeg -v error -y -f lavfi -i "testsrc=size=$size:rate=25:duration=0.04" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.04" -map 0:v -map 1:a "$@" \
    -c:a pcm_s16le -ac 2 -f avi "$media/$name"
}
avi_ffmpeg avi-dv.avi 720x576 -c:v dvvideo -pix_fmt yuv420p
avi_ffmpeg avi-ffv1.avi 720x576 -c:v ffv1 -level 3 -pix_fmt yuv422p10le
avi_ffmpeg avi-mpeg2.avi 720x576 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 30M -tag:v mmes
# GStreamer's muxer writes audio first and "00db" chunks.
gst-launch-1.0 -q videotestsrc num-buffers=2 ! video/x-raw,format=I420,width=720,height=576,framerate=25/1 \
  ! avenc_dvvideo ! queue ! mux. audiotestsrc num-buffers=2 samplesperbuffer=1920 \
  ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! queue ! mux. avimux name=mux \
  ! filesink location="$media/avi-gst-dv.avi"
for file in avi-dv.avi avi-ffv1.avi avi-mpeg2.avi avi-gst-dv.avi; do
  { byte 0; cat "$media/$file"; } | seed avi_reader_fuzz "$file"
done
{ byte 1; cat "$media/avi-dv.avi"; } | seed avi_reader_fuzz avi-dv-audio-first
{ byte 2; cat "$media/avi-ffv1.avi"; } | seed avi_reader_fuzz avi-ffv1-tracks
{ byte 64; cat "$media/avi-gst-dv.avi"; } | seed avi_reader_fuzz avi-gst-dv-on-disk
# Hand-made files: FFV1 headers (any frame bytes make a video track), with
# audio in two chunks a frame, standard indexes every 4 frames and super
# indexes, in RIFF segments of 8 frames; then the same cut short and with sizes and counts past the end.
python3 - "$seeds/avi_reader_fuzz" <<'PY'
import struct, sys
out = sys.argv[1]
def chunk(code, body):
    return code + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
def lst(kind, typ, content):
    return kind + struct.pack('<I', len(content) + 4) + typ + content
def superindex(cid, entries):
    body = struct.pack('<HBBI4s', 4, 0, 0, len(entries), cid) + bytes(12)
    return chunk(b'indx', body + b''.join(struct.pack('<QII', *e) for e in entries))
frames, per = 16, 4
def header(video_super, audio_super):
    avih = chunk(b'avih', struct.pack('<10I', 40000, 0, 512, 0x10030, frames, 0, 2, 0, 32, 16) + bytes(16))
    vstrh = chunk(b'strh', b'vidsFFV1' + struct.pack('<IHHIIIIIIII', 0, 0, 0, 0, 40000, 1000000, 0, frames, 0, 0xFFFFFFFF, 0) + bytes(8))
    vstrf = chunk(b'strf', struct.pack('<IiiHH4sI', 44, 32, 16, 1, 24, b'FFV1', 0) + bytes(16) + b'priv')
    astrh = chunk(b'strh', b'auds' + bytes(4) + struct.pack('<IHHIIIIIIII', 0, 0, 0, 1, 1, 48000, 0, 0, 0, 0xFFFFFFFF, 4) + bytes(8))
    astrf = chunk(b'strf', struct.pack('<HHIIHHH', 1, 2, 48000, 192000, 4, 16, 0))
    vprp = chunk(b'vprp', bytes(20) + struct.pack('<I', 16 << 16 | 9) + bytes(44))
    return lst(b'LIST', b'hdrl', avih + lst(b'LIST', b'strl', vstrh + vstrf + superindex(b'00dc', video_super) + vprp)
               + lst(b'LIST', b'strl', astrh + astrf + superindex(b'01wb', audio_super)))
def build():
    entries = [(0, 0, 0)] * (frames // per)
    def lay(vs, as_):
        data = bytearray(b'RIFF\0\0\0\0AVI ' + header(vs, as_))
        riffs, movis, vsup, asup, base = [0], [], [], [], 0
        def start_movi():
            nonlocal base
            movis.append(len(data))
            data.extend(b'LIST\0\0\0\0movi')
            base = len(data)
        start_movi()
        vents, aents = [], []
        for f in range(frames):
            frame = b'frame %d' % f
            data.extend(chunk(b'00dc', frame)); vents.append((len(data) - len(frame) - len(frame) % 2, len(frame)))
            for half in range(2):
                audio = bytes([f, half]) * 1920
                data.extend(chunk(b'01wb', audio)); aents.append((len(data) - len(audio), len(audio)))
            if (f + 1) % per == 0:
                for code, cid, ents, sup, dur in ((b'ix00', b'00dc', vents, vsup, len(vents)),
                                                  (b'ix01', b'01wb', aents, asup, sum(e[1] for e in aents) // 4)):
                    sup.append((len(data), 32 + 8 * len(ents), dur))
                    body = struct.pack('<HBBI4sQI', 2, 0, 1, len(ents), cid, base, 0)
                    data.extend(chunk(code, body + b''.join(struct.pack('<II', p - base, s) for p, s in ents)))
                vents, aents = [], []
                if (f + 1) % (2 * per) == 0 and f + 1 < frames:
                    for at in (movis[-1], riffs[-1]):
                        struct.pack_into('<I', data, at + 4, len(data) - at - 8)
                    riffs.append(len(data)); data.extend(b'RIFF\0\0\0\0AVIX'); start_movi()
        for at in (movis[-1], riffs[-1]):
            struct.pack_into('<I', data, at + 4, len(data) - at - 8)
        return bytes(data), vsup, asup
    _, vs, as_ = lay(entries, entries)
    return lay(vs, as_)[0]
good = build()
def seed(name, selector, data):
    open(f'{out}/{name}', 'wb').write(bytes([selector]) + data)
seed('avi-odml', 0, good)
seed('avi-odml-jump', 0x08, good)
seed('avi-odml-audio-jump', 0x05, good)
first = good.find(b'00dc')
seed('avi-cut-in-frame', 0, good[:first + 10])
seed('avi-cut-in-header', 0, good[:good.find(b'strh') + 20])
huge = bytearray(good); struct.pack_into('<I', huge, first + 4, 0xFFFFFFFF); seed('avi-4gib-frame', 0, bytes(huge))
riff = bytearray(good); struct.pack_into('<I', riff, 4, 0xFFFFFFFF); seed('avi-4gib-riff', 0, bytes(riff))
count = bytearray(good); struct.pack_into('<I', count, good.find(b'indx') + 12, 0xFFFFFFFF); seed('avi-super-count', 0, bytes(count))
ix = bytearray(good); struct.pack_into('<I', ix, good.find(b'ix00') + 12, 100000); seed('avi-index-count', 0x0C, bytes(ix))
junk = bytearray(good); at = good.find(b'00dc', first + 4); junk[at:at + 8] = b'JUNK' + bytes(4); seed('avi-zero-junk', 0, bytes(junk))
PY
