#!/usr/bin/env bash
# Makes the black-fill essence files and the fallback graphics that are
# installed beside the file-server plug-in, with ffmpeg, into the folder given.
# Each black file holds one black frame of the format its name gives; each
# fallback graphic is a PNG of its raster (no extension, as the clips ask for
# it). Run by the build; safe to run again.
set -euo pipefail
out="${1:?usage: make-fill-media.sh OUTPUT_FOLDER}"
mkdir -p "$out"

# Black frames: name, size, rate, then the encoder's options; one frame
# unless FRAMES says otherwise.
black() {
  local name=$1 size=$2 rate=$3
  shift 3
  ffmpeg -v error -y -nostdin -threads 1 -f lavfi -i "color=c=black:s=${size}:r=${rate}" -frames:v "${FRAMES:-1}" "$@" \
    "$out/$name.part"
  mv "$out/$name.part" "$out/$name"
}

interlaced=(-flags +ildct+ilme -top 1)

# DV, DVCPRO 25/50 and DVCPRO HD: the DV encoder picks the variant from the
# raster, rate and chroma.
dv() { black "$1" "$2" "$3" -pix_fmt "$4" -c:v dvvideo -f dv; }
dv BLACK_720x576x1_DV420.dif 720x576 25 yuv420p
dv BLACK_720x576x1_DV411.dif 720x576 25 yuv411p
dv BLACK_720x576x1_DV422.dif 720x576 25 yuv422p
dv BLACK_720x486x1_DV411.dif 720x480 30000/1001 yuv411p
dv BLACK_720x486x1_DV422.dif 720x480 30000/1001 yuv422p
dv BLACK_1920x540x1_DV100_50.dif 1440x1080 25 yuv422p
dv BLACK_1920x540x1_DV100_60.dif 1280x1080 30000/1001 yuv422p
dv BLACK_1280x720x1_DV100_50.dif 960x720 50 yuv422p
dv BLACK_1280x720x1_DV100_60.dif 960x720 60000/1001 yuv422p

# IMX 50: intra-only 4:2:2 at a constant 50 Mb/s, a slice per macroblock.
imx() {
  black "$1" "$2" "$3" -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 \
    -intra_vlc 1 -non_linear_quant 1 -qmax 12 -dc 10 -ps 1 "${interlaced[@]}" -f mpeg2video
}
imx BLACK_720x608x1_MPEG50.mpg 720x608 25
imx BLACK_720x512x1_MPEG50.mpg 720x512 30000/1001

# XDCAM HD Long-GOP: name, size, rate, chroma, bit rate, scan (i or p), then
# more options (the level of the 25 Mb/s kind: High-1440). One
# GOP of 12 frames, so the file reads as Long-GOP; the header carries the
# bit rate, without the stuffing that would keep it up.
xdcam() {
  local scan=()
  [ "$6" = i ] && scan=("${interlaced[@]}")
  FRAMES=12 black "$1" "$2" "$3" -c:v mpeg2video -pix_fmt "$4" -g 12 -bf 2 -b:v "$5" -maxrate "$5" \
    -bufsize 9437184 "${scan[@]}" "${@:7}" -f mpeg2video
}
xdcam BLACK_1080p23976_XDCAM25.mpg 1440x1080 24000/1001 yuv420p 25M p -profile:v 4 -level:v 6
xdcam BLACK_1080p2997_XDCAM25.mpg 1440x1080 30000/1001 yuv420p 25M p -profile:v 4 -level:v 6
xdcam BLACK_1080i2997_XDCAM25.mpg 1440x1080 30000/1001 yuv420p 25M i -profile:v 4 -level:v 6
xdcam BLACK_1080p25_XDCAM25.mpg 1440x1080 25 yuv420p 25M p -profile:v 4 -level:v 6
xdcam BLACK_1080i25_XDCAM25.mpg 1440x1080 25 yuv420p 25M i -profile:v 4 -level:v 6
xdcam BLACK_720p50_XDCAM25.mpg 1280x720 50 yuv420p 25M p -profile:v 4 -level:v 6
xdcam BLACK_720p23976_XDCAM25.mpg 1280x720 24000/1001 yuv420p 25M p -profile:v 4 -level:v 6
xdcam BLACK_1080p23976_XDCAMHD35.mpg 1440x1080 24000/1001 yuv420p 35M p
xdcam BLACK_1080i50_XDCAMHD35.mpg 1440x1080 25 yuv420p 35M i
xdcam BLACK_1080i60_XDCAMHD35.mpg 1440x1080 30000/1001 yuv420p 35M i
xdcam BLACK_1080i50_XDCAMHD35EX.mpg 1920x1080 25 yuv420p 35M i
xdcam BLACK_1080i60_XDCAMHD35EX.mpg 1920x1080 30000/1001 yuv420p 35M i
xdcam BLACK_720p50_XDCAMHD35EX.mpg 1280x720 50 yuv420p 35M p
xdcam BLACK_720p60_XDCAMHD35EX.mpg 1280x720 60000/1001 yuv420p 35M p
xdcam BLACK_1080p25_XDCAMHD50.mpg 1920x1080 25 yuv422p 50M p
xdcam BLACK_1080i50_XDCAMHD50.mpg 1920x1080 25 yuv422p 50M i
xdcam BLACK_1080p30_XDCAMHD50.mpg 1920x1080 30000/1001 yuv422p 50M p
xdcam BLACK_1080i60_XDCAMHD50.mpg 1920x1080 30000/1001 yuv422p 50M i
xdcam BLACK_1080p23976_XDCAMHD50.mpg 1920x1080 24000/1001 yuv422p 50M p
xdcam BLACK_720p50_XDCAMHD50.mpg 1280x720 50 yuv422p 50M p
xdcam BLACK_720p60_XDCAMHD50.mpg 1280x720 60000/1001 yuv422p 50M p

# DNxHD: the encoder picks the resolution id from raster, depth, scan and
# bit rate.
dnxhd() {
  local scan=()
  [ "$5" = i ] && scan=(-flags +ildct)
  black "BLACK_DNxHD_$1.dnxhd" "$2" 25 -pix_fmt "$3" "${scan[@]}" -c:v dnxhd -b:v "$4" -f rawvideo
}
dnxhd 1235 1920x1080 yuv422p10 185M p
dnxhd 1237 1920x1080 yuv422p 120M p
dnxhd 1238 1920x1080 yuv422p 185M p
dnxhd 1241 1920x1080 yuv422p10 185M i
dnxhd 1242 1920x1080 yuv422p 120M i
dnxhd 1243 1920x1080 yuv422p 185M i
dnxhd 1250 1280x720 yuv422p10 90M p
dnxhd 1251 1280x720 yuv422p 90M p
dnxhd 1252 1280x720 yuv422p 60M p
dnxhd 1253 1920x1080 yuv422p 36M p

# AVC-Intra 50 (4:2:0, 1440 or 960 wide) and 100 (4:2:2, 1920 or 1280 wide).
avci() {
  local scan=()
  [ "$5" = i ] && scan=(-x264-params interlaced=1:tff=1)
  local format=yuv422p10le
  [ "$2" = 50 ] && format=yuv420p10le
  black "$1" "$3" "$4" -pix_fmt "$format" -c:v libx264 -avcintra-class "$2" "${scan[@]}" -f h264
}
avci BLACK_1080i50_AVCI50.h264 50 1440x1080 25 i
avci BLACK_1080i60_AVCI50.h264 50 1440x1080 30000/1001 i
avci BLACK_1080p23976_AVCI50.h264 50 1440x1080 24000/1001 p
avci BLACK_720p23976_AVCI50.h264 50 960x720 24000/1001 p
avci BLACK_720p50_AVCI50.h264 50 960x720 50 p
avci BLACK_720p60_AVCI50.h264 50 960x720 60000/1001 p
avci BLACK_1080p25_AVCI100.h264 100 1920x1080 25 p
avci BLACK_1080i50_AVCI100.h264 100 1920x1080 25 i
avci BLACK_1080i30_AVCI100.h264 100 1920x1080 30000/1001 p
avci BLACK_1080i60_AVCI100.h264 100 1920x1080 30000/1001 i
avci BLACK_1080p23976_AVCI100.h264 100 1920x1080 24000/1001 p
avci BLACK_720p23976_AVCI100.h264 100 1280x720 24000/1001 p
avci BLACK_720p50_AVCI100.h264 100 1280x720 50 p
avci BLACK_720p60_AVCI100.h264 100 1280x720 60000/1001 p

# Fallback graphics: a grey card with a lighter centre, one per raster a
# graphic may be asked for.
for raster in 720x576 720x480 1280x720 1920x1080; do
  name="GraphicFallback_${raster/x/_}"
  ffmpeg -v error -y -nostdin -f lavfi -i "color=c=0x303030:s=${raster}" \
    -vf "drawbox=x=iw/8:y=ih/8:w=iw*3/4:h=ih*3/4:color=0x585858:t=fill" -frames:v 1 -c:v png -f image2 \
    "$out/$name.part"
  mv "$out/$name.part" "$out/$name"
done
