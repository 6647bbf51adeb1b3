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
