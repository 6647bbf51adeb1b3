# Seeds of the MXF code's fuzz targets; sourced by scripts/fuzz.sh (see
# core/fuzz/seeds.sh for the helpers). The selector byte of the KLV parser
# target: 0 walks triplets from the start, 1 from the first partition pack
# behind a run-in, 2 compares the BER readers.

# The header and first frames of ffmpeg's MXF flavours.
mxf() {  # name format size options...
  local name=$1 format=$2 size=$3
  shift 3
  ffmpeg -v error -y -f lavfi -i "testsrc=s=$size:r=25" -f lavfi -i "sine=r=48000" -t 0.08 "$@" \
    -f "$format" "$media/$name.mxf"
  { byte 0; head -c 24576 "$media/$name.mxf"; } | seed mxf_klv_parser_fuzz "$name"
}
mxf op1a-mpeg2 mxf 720x576 -c:v mpeg2video -b:v 5M -c:a pcm_s16le
mxf d10 mxf_d10 720x608 -c:v mpeg2video -g 1 -b:v 30M -minrate 30M -maxrate 30M -bufsize 1200000 \
  -rc_init_occupancy 1200000 -flags +ildct+low_delay -top 1 -pix_fmt yuv422p -ac 2 -c:a pcm_s16le
mxf opatom-dnxhd mxf_opatom 1920x1080 -map 0:v -c:v dnxhd -b:v 120M -pix_fmt yuv422p
{ byte 1; printf 'RUN-IN!!!!!!!'; head -c 8192 "$media/op1a-mpeg2.mxf"; } | seed mxf_klv_parser_fuzz run-in

# BER lengths of every form.
for form in '\105' '\203\001\000\000' '\210\000\000\000\001\000\000\000\000' '\200' '\211'; do
  printf "\\002$form" | seed mxf_klv_parser_fuzz "ber-$(printf "$form" | od -An -tx1 | tr -d ' \n')"
done

# Whole files of ffmpeg's MXF flavours for the parser target (selector 0 the
# header pass, 3 a growing file read one KLV at a time).
mxfWhole() {  # name format size options...
  local name=$1 format=$2 size=$3
  shift 3
  ffmpeg -v error -y -f lavfi -i "testsrc=s=$size:r=25" -f lavfi -i "sine=r=48000" -t 0.04 "$@" \
    -f "$format" "$media/whole-$name.mxf"
  { byte 0; cat "$media/whole-$name.mxf"; } | seed mxf_parser_fuzz "$name"
}
mxfWhole dv mxf 720x576 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le
mxfWhole mpeg2 mxf 720x576 -c:v mpeg2video -g 12 -bf 2 -b:v 5M -c:a pcm_s16le
mxfWhole h264 mxf 320x240 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le
mxfWhole d10 mxf_d10 720x608 -c:v mpeg2video -g 1 -b:v 30M -minrate 30M -maxrate 30M -bufsize 1200000 \
  -rc_init_occupancy 1200000 -flags +ildct+low_delay -top 1 -pix_fmt yuv422p -ac 2 -c:a pcm_s16le
mxfWhole opatom mxf_opatom 1280x720 -map 0:v -c:v dnxhd -b:v 90M -pix_fmt yuv422p
mxfWhole dnxhd mxf 1280x720 -c:v dnxhd -b:v 90M -pix_fmt yuv422p -c:a pcm_s16le
# GStreamer's muxer names DV and VC-3 pictures by their container label
# alone: the parser reads the first frame's header for the variant.
gstWhole() {  # name caps elements...
  local name=$1 caps=$2
  shift 2
  gst-launch-1.0 -q videotestsrc num-buffers=2 ! "$caps" ! "$@" ! mxfmux ! filesink location="$media/gst-$name.mxf"
  { byte 0; cat "$media/gst-$name.mxf"; } | seed mxf_parser_fuzz "gst-$name"
}
if command -v gst-launch-1.0 >/dev/null; then
  gstWhole dv video/x-raw,width=720,height=576,framerate=25/1,format=I420 avenc_dvvideo ! capssetter \
    caps=video/x-dv,systemstream=true
  gstWhole vc3 video/x-raw,width=1280,height=720,framerate=25/1,format=Y42B avenc_dnxhd bitrate=90000000
fi
{ byte 3; cat "$media/whole-mpeg2.mxf"; } | seed mxf_parser_fuzz recording-mpeg2
{ byte 0; printf 'RUN-IN!!!!!!!'; cat "$media/whole-dv.mxf"; } | seed mxf_parser_fuzz run-in

# The index target: ffmpeg's video-only files whole, and without their RIP
# (the partitions then walked back from the footer).
mxfIndex() {  # name format size options...
  local name=$1 format=$2 size=$3
  shift 3
  ffmpeg -v error -y -f lavfi -i "testsrc=s=$size:r=25" -t 0.2 -an "$@" -f "$format" "$media/index-$name.mxf"
  { byte 0; cat "$media/index-$name.mxf"; } | seed mxf_index_fuzz "$name"
  local rip
  rip=$(tail -c 4 "$media/index-$name.mxf" | od -An -tu1 | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  { byte 0; head -c -"$rip" "$media/index-$name.mxf"; } | seed mxf_index_fuzz "$name-no-rip"
}
mxfIndex dv mxf 720x576 -c:v dvvideo -pix_fmt yuv420p
mxfIndex mpeg2 mxf 720x576 -c:v mpeg2video -g 12 -bf 2 -b:v 5M
mxfIndex opatom mxf_opatom 1280x720 -c:v dnxhd -b:v 90M -pix_fmt yuv422p

# Caption files: the selector's top bit chooses MCC, else SCC at the rate of
# the low bits (0 = 25, 2 = 29.97).
{ byte 2; printf 'Scenarist_SCC V1.0\r\n\r\n00:00:01;00 9420  9420  94ae  c1c2\r\n\r\n00:10:00;02 942c\r\n'; } |
  seed mxf_caption_file_fuzz scc
{ byte 128; printf 'File Format=MacCaption_MCC V1.0\r\nTime Code Rate=30DF\r\n00:00:00:01\tT0BS0B3F000000740000AB\r\n'
  printf '00:00:00:02\tT2BS2B3F4112347172EAFC942CFA0000FA0000FA0000FA0000FA0000FA0000FA0000FA0000FA000074123400\r\n'; } |
  seed mxf_caption_file_fuzz mcc
