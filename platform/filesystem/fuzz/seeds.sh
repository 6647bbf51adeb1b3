# Seeds of the file-system stand-in's fuzz targets; sourced by scripts/fuzz.sh,
# which gives seed TARGET NAME (stdin to a seed file) and byte N (a selector
# byte). The selector byte is the path's type (0 folder, 1 decided, 2 file).
n=0
for text in 'D:\media\clip.mxf' 'Z:\a\..\..\b.mxf' '\\server\share\x\..\..\y' '\\localhost\media\a.mxf' \
  '\\SERVER:21\Share\x' '\srv\..\..\etc\passwd' 'relative\..\x' 'Q:\none' '\\other\share\x'; do
  { byte 1; printf '%s' "$text"; } | seed platform_native_path_fuzz "path$n"
  n=$((n + 1))
done
