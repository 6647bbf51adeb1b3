# Seeds of the utilities library's fuzz targets; sourced by scripts/fuzz.sh,
# which gives seed TARGET NAME (stdin to a seed file), byte N (a selector
# byte) and the folder $media for ffmpeg-made files.

# WAV (selector 0) and AIFF (selector 1) headers of a few formats.
for format in 's16le 2 48000' 'u8 1 8000' 's24le 6 96000'; do
  set -- $format
  ffmpeg -v error -y -f lavfi -i "sine=r=$3:d=0.01" -ac "$2" -c:a "pcm_$1" "$media/$1-$2.wav"
  { byte 0; cat "$media/$1-$2.wav"; } | seed tnUtils_audio_header_fuzz "wav-$1-$2"
  big="pcm_$(printf '%s' "$1" | sed 's/le$/be/')"
  [ "$1" = u8 ] && big=pcm_s8
  ffmpeg -v error -y -f lavfi -i "sine=r=$3:d=0.01" -ac "$2" -c:a "$big" -f aiff "$media/$1-$2.aif"
  { byte 1; cat "$media/$1-$2.aif"; } | seed tnUtils_audio_header_fuzz "aif-$1-$2"
done

for text in 'server:60772' 'server' '10.0.0.5:60820' 'host:65535' 'host:99999' ':8080' 'a:1:2' '\:' 'localhost:60788'; do
  printf '%s' "$text" | seed tnUtils_host_text_fuzz "host-$(printf '%s' "$text" | tr -c 'a-z0-9' '_')"
done

printf '%s' 'prog -a "quoted arg" b	c ""x"" "unclosed' | seed tnUtils_command_line_fuzz mixed
printf '%s' '"C:\Program Files\x.exe" /s -name:"a b"' | seed tnUtils_command_line_fuzz program

printf '\000\001\002\001\002\003\002\003\004\005\001\000\004\000\000\003\001\000\005\001\000' | seed tnUtils_key_values_fuzz script

cat <<'REG' | seed tnUtils_regdump_fuzz dump
Windows Registry Editor Version 5.00
[HKEY_CURRENT_USER\Software\Fuzz]
"Text"="plain value"
"Number"=dword:0000002a
@="default"
"Bytes"=hex:01,02,ff
"Lines"=hex(1):61,00,0a,00,62,00,00,00
"List"=hex(7):61,00,00,00,62,00,00,00,00,00
"Wide"=hex(2):25,00,41,00,\
  25,00,00,00


[HKEY_CURRENT_USER\Software\Fuzz\Sub\Deeper]
"Other"="x"
[HKEY_CURRENT_USER\Software\Elsewhere]
"Ignored"="y"
REG

# Movie names: the selector byte chooses the expression and pattern.
for entry in '0:News_v3.mxf' '1:clip.mxf' '1:a.b(1).mxf' '2:AAAAAAAAAAAAAAAAAAAA' '3:y_x' '2:.?*.?*.?*1'; do
  { byte "${entry%%:*}"; printf '%s' "${entry#*:}"; } | seed tnUtils_sidecar_fuzz "movie-$(printf '%s' "$entry" | tr -c 'a-zA-Z0-9' '_')"
done
