# Seeds of the media core's fuzz targets; sourced by scripts/fuzz.sh, which
# gives seed TARGET NAME (stdin to a seed file), byte N (a selector byte) and
# the folder $media for ffmpeg-made files.

# WAV (selector 0) and AIFF (selector 1) essences, with a chunk before the samples.
ffmpeg -v error -y -f lavfi -i "sine=r=48000:d=0.01" -ac 2 -c:a pcm_s24le -metadata title=seed "$media/core.wav"
ffmpeg -v error -y -f lavfi -i "sine=r=48000:d=0.01" -ac 2 -c:a pcm_s16be -f aiff "$media/core.aif"
{ byte 0; cat "$media/core.wav"; } | seed core_audio_sense_fuzz wav
{ byte 1; cat "$media/core.aif"; } | seed core_audio_sense_fuzz aif

# Two frames of DV25, DVCPRO 50 and DV25 525; the selector byte is the rate asked
# (1 = 25, 3 = 29.97).
dv() {  # name rate-byte size rate pixel-format
  ffmpeg -v error -y -f lavfi -i "testsrc=s=$3:r=$4" -frames:v 2 -pix_fmt "$5" -f dv "$media/$1.dv"
  { byte "$2"; cat "$media/$1.dv"; } | seed core_dif_sense_fuzz "$1"
}
dv dv25-625 1 720x576 25 yuv420p
dv dvcpro50-625 1 720x576 25 yuv422p
dv dv25-525 3 720x480 30000/1001 yuv411p

# The first bytes of DNxHD and DNxHR frames, the selector byte the rate asked.
dnx() {  # name rate-byte size rate options...
  local name=$1 rate=$2 size=$3 fps=$4
  shift 4
  ffmpeg -v error -y -f lavfi -i "testsrc=s=$size:r=$fps" -frames:v 1 "$@" -f rawvideo "$media/$name.dnx"
  { byte "$rate"; head -c 1024 "$media/$name.dnx"; } | seed core_dnxhd_sense_fuzz "$name"
}
dnx dnxhd-1080-25 1 1920x1080 25 -c:v dnxhd -b:v 120M -pix_fmt yuv422p
dnx dnxhr-sq 1 1000x562 25 -c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p
dnx dnxhd-720-50 6 1280x720 50 -c:v dnxhd -b:v 90M -pix_fmt yuv422p

# Samplings: a byte choosing the family and rate, then settings of a key byte
# and a big-endian value (see FrameSizeFuzz.cpp).
printf '\013\000\002\372\360\200\014\000\000\000\014' | seed core_frame_size_fuzz mpeg2-long-gop
printf '\016\002\000\000\007\200\004\000\000\004\070\003\000\000\000\001' | seed core_frame_size_fuzz mpeg4-raster
printf '\015\012\000\000\000\012\006\000\000\007\200\010\000\000\004\070\005\000\000\000\000' | seed core_frame_size_fuzz yuv-v210

# H.264 streams with delimiters (selector byte: 0 frame sensing, 1 first
# frame, 2 and 3 AVC-Intra preparation, 4 parameter-set insertion, 5 length
# prefixes, 6 MP4 sample form, 7 sampling of a sequence set).
h264() {  # name options...
  local name=$1
  shift
  ffmpeg -v error -y -f lavfi -i "testsrc=s=64x64:r=25" -frames:v 6 -c:v libx264 "$@" -f h264 "$media/$name.264"
}
h264 baseline -pix_fmt yuv420p -profile:v baseline -x264-params keyint=3:aud=1
h264 main-b -pix_fmt yuv420p -profile:v main -x264-params bframes=2:open-gop=1:keyint=4:aud=1
h264 high422i -pix_fmt yuv422p -profile:v high422 -x264-params interlaced=1:nal-hrd=vbr:vbv-maxrate=500:vbv-bufsize=500:aud=1
for selector in 0 1 4 5 6; do
  for name in baseline main-b high422i; do
    { byte "$selector"; cat "$media/$name.264"; } | seed core_h264_stream_fuzz "$name-$selector"
  done
done
# The head of an AVC-Intra 50 720p frame: its header of 5632 bytes and the
# first slices; and its sequence set alone.
ffmpeg -v error -y -f lavfi -i "testsrc=s=960x720:r=50" -frames:v 1 -pix_fmt yuv420p10le -c:v libx264 \
  -avcintra-class 50 -f h264 "$media/avci50.264"
for selector in 1 2 3; do
  { byte "$selector"; head -c 8192 "$media/avci50.264"; } | seed core_h264_stream_fuzz "avci50-$selector"
done
{ byte 7; head -c 256 "$media/avci50.264" | tail -c 250; } | seed core_h264_stream_fuzz avci50-sps

# FTP server output: replies (selector 0), a PASV reply (1), a name, a NUL and
# its listing (2).
{ byte 0; printf '220-Welcome\r\n2200 still\r\n220 ready\r\n150 Opening\r\n226 Done\r\n'; } | seed core_ftp_reply_fuzz replies
{ byte 0; printf '211-Features:\r\n UTF8\r\n MDTM\r\n211 End\r\n'; } | seed core_ftp_reply_fuzz features
{ byte 1; printf '227 Entering Passive Mode (192,168,1,5,4,1).\r\n'; } | seed core_ftp_reply_fuzz pasv
{ byte 2; printf 'clip one.mxf\0-rw-r--r-- 1 owner group 5242880 Jan 01 12:00 clip one.mxf\r\nother.mxf\r\n'; } |
  seed core_ftp_reply_fuzz listing

# Graphic images: small pictures of every raster format read (odd selectors
# draw text over them).
for format in png jpg gif bmp tiff webp; do
  ffmpeg -v error -y -f lavfi -i "testsrc=s=48x27" -frames:v 1 "$media/graphic.$format" 2>/dev/null || continue
  { byte 0; cat "$media/graphic.$format"; } | seed core_graphic_image_fuzz "$format"
  { byte 17; cat "$media/graphic.$format"; } | seed core_graphic_image_fuzz "$format-text"
done

