# Seeds of the MPEG fuzz targets; sourced by scripts/fuzz.sh (seed TARGET NAME
# takes the bytes on stdin, byte N writes a selector byte, $media is the
# folder for ffmpeg-made files).

# Short streams: an elementary stream, an I-frame-only 4:2:2 stream with a
# slice per macroblock, a program stream with two Layer II streams and a
# transport stream.
mpeg_media() {  # name format-options...
  local name=$1
  shift
  ffmpeg -v error -y -f lavfi -i "testsrc=size=352x288:rate=25:duration=0.6" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.6" "$@" "$media/$name"
}
mpeg_media mpeg-es.m2v -map 0:v -c:v mpeg2video -g 6 -bf 2 -b:v 1M -f mpeg2video
mpeg_media mpeg-imx.m2v -map 0:v -c:v mpeg2video -pix_fmt yuv422p -g 1 -ps 1 -b:v 8M -f mpeg2video
mpeg_media mpeg-ps.mpg -map 0:v -map 1:a -map 1:a -c:v mpeg2video -g 6 -bf 2 -b:v 1M -c:a mp2 -b:a 128k -f vob
mpeg_media mpeg-ts.ts -map 0:v -map 1:a -c:v mpeg2video -g 6 -bf 2 -b:v 1M -c:a mp2 -b:a 128k -f mpegts

for file in mpeg-es.m2v mpeg-imx.m2v mpeg-ps.mpg mpeg-ts.ts; do
  { byte 0; head -c 65536 "$media/$file"; } | seed mpeg_sense_fuzz "$file"
  { byte 1; head -c 65536 "$media/$file"; } | seed mpeg_sense_fuzz "$file-25"
done
for file in mpeg-ps.mpg mpeg-ts.ts; do
  { byte 0; head -c 131072 "$media/$file"; } | seed mpeg_demux_fuzz "$file"
  { byte 6; head -c 131072 "$media/$file"; } | seed mpeg_demux_fuzz "$file-seek"
done
