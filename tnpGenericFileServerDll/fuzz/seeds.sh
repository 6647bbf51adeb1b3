# Seeds of the file server plug-in's fuzz targets; sourced by scripts/fuzz.sh.
# The first bytes of an MP4, a QuickTime movie, an MXF file and a program
# stream made by ffmpeg.
gfs_media() {  # name format-options...
  local name=$1
  shift
  ffmpeg -v error -y -f lavfi -i "testsrc=size=176x144:rate=25:duration=0.2" "$@" "$media/$name"
}
gfs_media gfs.mp4 -c:v mpeg4
gfs_media gfs.mov -c:v mpeg4
gfs_media gfs.mxf -c:v mpeg2video
gfs_media gfs.mpg -c:v mpeg2video -f vob
for file in gfs.mp4 gfs.mov gfs.mxf gfs.mpg; do
  head -c 65536 "$media/$file" | seed gfs_discovery_fuzz "$file"
done
# Progress reports of post-processing programs.
printf '{"type":"Progress","percent":55}' | seed gfs_report_fuzz progress.json
printf '{"type":"Status","percent":[1,{"a":null}]}' | seed gfs_report_fuzz other.json
