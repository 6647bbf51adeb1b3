#!/usr/bin/env bash
# The whole system on one host, judged by outside tools:
#   bash scripts/system-run.sh FOLDER
# Under FOLDER (made afresh): a catalogue made from nothing by the
# configurator's set-up program (halvex-catalogue, through its model) that
# names folder servers, a destination of the QuickTime wrapper, a recorder's
# folder, the engine and the sync server (sqlite3 only reads it, and adds the
# recording the recorder made earlier); ffmpeg-made MOV and MXF movies in the
# source folder. The sync service
# (HalvexSync -notservice -instance N, alone and so primary) starts the
# control server HalvexSrvr, which browses the movies into the catalogue. A
# desktop client (the python3 peer's observer session) asks the sync service
# for the primary control server (104), registers its callback channel
# (196), and starts two transfers (140): the MOV copied to the folder server,
# checked by cmp and ffprobe, and the MXF rewrapped to QuickTime, checked by
# ffprobe (streams, frame count, timecode). Each movie's callbacks must begin
# with 212 and end with 228, with 206 and 224 between; sqlite3 shows the
# copy's status 4 and its clip. Then what must be refused: a copy into a
# destination volume rooted in the source folder (the source its own
# destination: failed, 218, the source byte for byte as it was), a rewrap of
# an MXF cut short of the frames its header promises (failed, 218, no movie
# left), and a new movie name that leads out of its volume (refused at once,
# no movie id); and movies whose names begin or end with a space are copied
# as any other. A copy of a recording whose file is cut while it is copied
# fails (218) and leaves nothing. An EDL of sub-clips of off-line archived
# media, dropped in an EDL server's request folder, is transferred restoring
# only the windows its frames need (the partial restore's stage, below). The
# desktop client Halvex, offscreen, must then find the primary through the
# sync service and show its main window.
# SIGTERM then stops the sync service, which stops the control server: both
# end with 0.
#
# The start-up is scripts/system-start.sh's (HALVEX_BIN, HALVEX_SYSTEM_INSTANCE,
# HALVEX_SYSTEM_LOG_LEVEL and HALVEX_DELAY_SCALE are described there).
set -euo pipefail

# --- Partial restore (restoreServers before the catalogue is made, and the
# stage restoreFromArchive once the system runs). An archive server over two
# archived movies, DV in QuickTime and DV in AVI, both absent from the
# archive's share (so off line) and kept in a store that only the stand-in
# retrieval (HalvexEngine/tests/fake_retrieval.py) reads, with their index
# movies at the share's KXR-INDEX paths; an EDL server whose request folder
# takes EDLs and whose essence volume is the archive's; a folder server that
# writes QuickTime DV as the destination. An EDL of three sub-clips (two of
# the QuickTime movie, one of the AVI) dropped in the request folder is
# catalogued within 30 s; the retrieval writes each sub-clip's part; the
# client's transfer of the EDL's movie must hear 212 first and 228 last; each
# sub-clip's movie holds ffmpeg's frames of its cut (ffprobe's count,
# framemd5), the engine restored exactly the windows the retrieval wrote,
# and no part remains.
restoreShare='\\archivehost\media'
restoreServers=()
restoreSetUp() {
  mkdir -p "$folder/archive/.KXRTemp" "$folder/archive/KXR-INDEX" "$folder/store" "$folder/requests" \
    "$folder/restored"
  "$bin/halvex-registry" set machine 'Software\Tolvern\Halvex\DriveMapping\Shares' "$restoreShare" string \
    "$folder/archive"
  # The archive's parts are written by a retrieval outside this system, at
  # the paths the EDL's clips name (the Greywell kind of archive).
  restoreServers=(
    server Archive GenericEssenceArchive typemask=1 browsable=0 'attributes=KXR_GREYWELL_ESSENCE_SRVR=1;'
    volume Archive "$restoreShare\\"
    server 'EDL requests' Tolvern typemask=$((0x1 | 0x1000)) essence=Archive volume Requests "$folder/requests"
    server Restored GenericFileServer typemask=2 browsable=0 wrapper=2 default-codec=DV25
    volume Restored "$folder/restored"
  )
}

# [[pos, size], ...] of the file's video packets (ffprobe gives size, pos).
restorePackets() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 "$1" |
    awk -F, 'BEGIN { printf "[" } NF == 2 { printf "%s[%s,%s]", (n++ ? "," : ""), $2, $1 } END { printf "]" }'
}

restoreFrames() {
  ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$1"
}
# The decoded pictures' hashes, one a line.
restoreHashes() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | awk -F', *' '!/^#/ { print $NF }'; }

restoreTimecode() { printf '00:00:%02d:%02d' $(($1 / 25)) $(($1 % 25)); }

restoreFromArchive() {
  local store="$folder/store" requests="$folder/requests" restored="$folder/restored" name
  # Sixteen seconds of PAL DV (144000 bytes a frame) in QuickTime and twelve
  # in AVI: a window of a sub-clip and two margins of 0x1200000 bytes is a
  # part of either.
  ffmpeg -v error -y -threads 1 -f lavfi -i testsrc=size=720x576:rate=25:duration=16 \
    -c:v dvvideo -pix_fmt yuv420p -f mov "$store/match.mov"
  ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=720x576:rate=25:duration=12 \
    -c:v dvvideo -pix_fmt yuv420p -f avi "$store/interview.avi"
  for name in match.mov interview.avi; do
    printf '{"rate": 25, "width": 720, "height": 576, "format": "dvcp", "form": "url ", "path": "%s", "samples": %s}' \
      "${restoreShare//\\/\\\\}\\\\$name" "$(restorePackets "$store/$name")" >"$logs/$name.index.json"
    python3 "$root/testing/quicktime/ref_movie.py" "$logs/$name.index.json" \
      "$folder/archive/KXR-INDEX/${name%.*}.mov" || fail "no index movie of $name"
  done
  # The sub-clips: uid, file, first and last frame.
  local clips=("m1 match.mov 200 224" "m2 match.mov 330 349" "i1 interview.avi 150 169")
  local clip uid file first last list='' asked=''
  for clip in "${clips[@]}"; do
    read -r uid file first last <<<"$clip"
    list+="<Clip><UID>$uid</UID><File>$restoreShare\\$file</File><Start>$(restoreTimecode "$first")</Start>"
    list+="<End>$(restoreTimecode "$last")</End><NumberVideoTracks>1</NumberVideoTracks>"
    list+="<NumberAudioTracks>0</NumberAudioTracks>"
    list+="<CustomData name=\"_partFile\">$restoreShare\\.KXRTemp\\$uid.part</CustomData></Clip>"
    asked+="${asked:+,}{\"store\": \"$store/$file\", \"part\": \"$folder/archive/.KXRTemp/$uid.part\","
    asked+=" \"first\": $first, \"last\": $last}"
  done
  # Written beside, then renamed in: the browser never sees half an EDL.
  echo "<TolvernEDL version=\"2.0\"><FrameRate>25</FrameRate><ClipList>$list</ClipList></TolvernEDL>" \
    >"$requests/restore.tmp"
  mv "$requests/restore.tmp" "$requests/restore.xml"
  local requestsVolume restoredVolume edl=''
  requestsVolume=$(volume Requests) restoredVolume=$(volume Restored)
  for _ in $(seq 300); do
    edl=$(sql "SELECT m.movieid FROM tMovies m JOIN tMovieClips c ON c.movieid = m.movieid
      WHERE m.volumeid = $requestsVolume AND m.internalid = 'restore.xml' LIMIT 1;" 2>/dev/null || true)
    [ -n "$edl" ] && break
    sleep 0.1
  done
  [ -n "$edl" ] || fail "the EDL did not reach the catalogue within 30 s: $(sql 'SELECT * FROM tMovies;')"
  echo "system-run: the catalogue holds the EDL restore.xml ($edl):" \
    "$(sql "SELECT name, movieType, duration FROM tMovies WHERE movieid = $edl;")"

  # The archive's retrieval, outside this system: each sub-clip's part.
  echo "[$asked]" >"$logs/restore-requests.json"
  python3 "$root/HalvexEngine/tests/fake_retrieval.py" "$logs/restore-requests.json" >"$logs/restore-parts.json" ||
    fail "the retrieval failed"
  local part start length
  while read -r kept part start length; do
    cmp <(tail -c +$((start + 1)) "$kept" | head -c "$length") "$part" ||
      fail "the part $part is not the bytes $start to $((start + length)) of $kept"
  done < <(python3 -c 'import json, sys
for p in json.load(open(sys.argv[1])): print(p["store"], p["part"], p["start"], p["length"])' \
    "$logs/restore-parts.json")
  local session="$logs/restore-session.txt"
  printf '%s\n' "request 140 DESK $restoredVolume $edl '' -1 -1" "await 228 300" quit |
    python3 "$peer" observer-session "$(port 60779)" DESK >"$session" 2>"$logs/restore-session.err" ||
    fail "the client session failed: $(cat "$logs/restore-session.err")"
  local movie seen
  movie=$(sed -n 's/^REPLY 141 \([0-9]*\)|0x00000000$/\1/p' "$session")
  [ -n "$movie" ] || fail "the EDL's transfer was not started: $(cat "$session")"
  seen=$(awk -v movie="$movie" '$1 == "CB" { split($4, v, "|"); if (v[1] == movie) print $2 }' "$session" |
    tr '\n' ' ')
  [[ "$seen" =~ ^212\ .*\ 228\ $ ]] || fail "the EDL's movie $movie had the callbacks $seen"
  echo "system-run: the EDL's movie $movie: callbacks $seen"
  # The catalogue's writes may follow the client's callbacks by a moment.
  restoredRows() {
    sql "SELECT status FROM tTransMovies WHERE movieid = $movie;
      SELECT group_concat(name, ' ') FROM (SELECT name FROM tMovieClips WHERE movieid = $movie AND status = 4
      ORDER BY name);"
  }
  for _ in $(seq 100); do
    [ "$(restoredRows)" = $'4\ni1 m1 m2' ] && break
    sleep 0.1
  done
  [ "$(restoredRows)" = $'4\ni1 m1 m2' ] ||
    fail "the catalogue holds for the EDL's movie $movie: $(sql "SELECT * FROM tMovieClips WHERE movieid = $movie;")"

  # Each sub-clip's movie: ffmpeg's cut of its frames (stream copy of the
  # DV), frame for frame.
  mkdir -p "$folder/cuts"
  local frames cut
  for clip in "${clips[@]}"; do
    read -r uid file first last <<<"$clip"
    cut="$folder/cuts/$uid.mov"
    ffmpeg -v error -y -ss "$(awk -v f="$first" 'BEGIN { printf "%.2f", f / 25 }')" -i "$store/$file" -map 0:v \
      -frames:v $((last - first + 1)) -c copy "$cut"
    [ -f "$restored/$uid.mov" ] || fail "no movie of the sub-clip $uid in $restored: $(ls -A "$restored")"
    frames=$(restoreFrames "$restored/$uid.mov")
    [ "$frames" = $((last - first + 1)) ] && [ "$(restoreFrames "$cut")" = "$frames" ] ||
      fail "$uid.mov holds $frames frames, ffmpeg's cut $(restoreFrames "$cut"), frames $first to $last asked"
    [ "$(restoreHashes "$restored/$uid.mov")" = "$(restoreHashes "$cut")" ] ||
      fail "$uid.mov's frames are not ffmpeg's cut of frames $first to $last of $file"
  done
  echo "system-run: m1.mov, m2.mov and i1.mov hold ffmpeg's cuts of their frames (ffprobe's count, framemd5)"

  # What was restored: the windows the engine logged (notices, so a
  # HALVEX_SYSTEM_LOG_LEVEL below 5 hides them) are those the retrieval
  # wrote, as (file, start, length); and nothing is left of the parts.
  local logged written
  logged=$(sed -n 's/.*Restoring start \([0-9]*\), length \([0-9]*\) of "\(.*\)"$/\3 \1 \2/p' "$logs/engine.log" |
    sed 's/.*\\//' | sort)
  written=$(python3 -c 'import json, os, sys
for p in json.load(open(sys.argv[1])): print(os.path.basename(p["store"]), p["start"], p["length"])' \
    "$logs/restore-parts.json" | sort)
  [ -n "$written" ] && [ "$logged" = "$written" ] ||
    fail "the engine restored the windows [$logged], the retrieval wrote [$written]"
  [ -z "$(ls -A "$folder/archive/.KXRTemp")" ] || fail "parts are left: $(ls -A "$folder/archive/.KXRTemp")"
  echo "system-run: the engine restored only the windows the retrieval wrote, and no part is left:" \
    $(echo "$logged" | awk '{ printf " %s (%.1f MB from byte %d)", $1, $3 / 1e6, $2 }')
}
# --- end of the partial restore
# The restore's servers join the catalogue.
systemSetUp() {
  restoreSetUp
  systemServers=("${restoreServers[@]}")
}
source "$(dirname "$0")/system-start.sh" "$1"

# The client: both transfers, one after the other, each to its end.
session="$logs/session.txt"
printf '%s\n' "request 140 DESK $copiesVolume $news '' -1 -1" "await 228 120" \
  "request 140 DESK $quicktimeVolume $promo '' -1 -1" "await 228 120" quit |
  python3 "$peer" observer-session "$(port 60779)" DESK >"$session" 2>"$logs/session.err" ||
  fail "the client session failed: $(cat "$logs/session.err")"
grep -q "^PRIMARY " "$session" || fail "no primary control server in $session"
grep -q "^REPLY 197 0x00000000$" "$session" || fail "the registration was refused: $(cat "$session")"
[ "$(grep -c '^AWAITED 228$' "$session")" -eq 2 ] || fail "the transfers did not complete: $(cat "$session")"
# The new movies' ids, in the order of the requests.
mapfile -t copies < <(sed -n 's/^REPLY 141 \([0-9]*\)|0x00000000$/\1/p' "$session")
[ "${#copies[@]}" -eq 2 ] || fail "the transfers were not started: $(cat "$session")"

# A movie's callbacks (those whose first value is its id), in order: 212
# first, 228 last, a 206 and a 224 between.
callbacksOf() {
  awk -v movie="$1" '$1 == "CB" { split($4, v, "|"); if (v[1] == movie) print $2 }' "$session" | tr '\n' ' '
}
for copy in "${copies[@]}"; do
  seen=$(callbacksOf "$copy")
  [[ "$seen" =~ ^212\ .*\ 228\ $ ]] && [[ "$seen" == *" 206 "* ]] && [[ "$seen" == *" 224 "* ]] ||
    fail "movie $copy had the callbacks $seen"
  echo "system-run: movie $copy: callbacks $seen"
done

# The catalogue: the copy's transfer complete (4), its clip there and
# complete.
state=$(sql "SELECT status FROM tTransMovies WHERE movieid = ${copies[0]};
  SELECT count(*) FROM tMovieClips WHERE movieid = ${copies[0]} AND status = 4;")
[ "$state" = $'4\n1' ] || fail "the catalogue holds for movie ${copies[0]}: $state"

# The copy: the source's streams and duration, byte for byte.
probe() {
  ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,nb_read_frames:format=duration \
    -of csv=p=0 "$1"
}
[ -f "$folder/copies/news.mov" ] || fail "no copy in $folder/copies: $(ls "$folder/copies")"
[ "$(probe "$folder/copies/news.mov")" = "$(probe "$folder/source/news.mov")" ] ||
  fail "ffprobe sees other streams in the copy: $(probe "$folder/copies/news.mov")"
cmp "$folder/source/news.mov" "$folder/copies/news.mov" || fail "the copy differs from its source"
echo "system-run: copies/news.mov has its source's streams and duration, cmp agrees"

# The rewrap: the MXF's streams (the pictures frame for frame, the sound of
# the same rate, channels and length), frame count and timecode in QuickTime.
rewrapped=$(find "$folder/quicktime" -name 'promo*.mov' | head -n 1)
[ -n "$rewrapped" ] || fail "no QuickTime movie in $folder/quicktime: $(ls "$folder/quicktime")"
streams() {
  ffprobe -v error -count_frames -select_streams v -of csv=p=0 \
    -show_entries stream=codec_type,codec_name,width,height,nb_read_frames "$1"
  ffprobe -v error -select_streams a -of csv=p=0 -show_entries stream=codec_type,sample_rate,channels,duration "$1"
  ffprobe -v error -show_entries format_tags=timecode:stream_tags=timecode -of csv=p=0 "$1" | grep -m1 .
}
[ "$(streams "$rewrapped")" = "$(streams "$folder/source/promo.mxf")" ] ||
  fail "ffprobe sees in $rewrapped: $(streams "$rewrapped") (the source: $(streams "$folder/source/promo.mxf"))"
echo "system-run: $(basename "$rewrapped") has the MXF's streams:" $(streams "$rewrapped")

# What must be refused, and names with spaces at their ends. Each transfer
# that starts must fail (218 its last callback, no 228): the copy of the news
# into the source folder itself, and the rewrap of the cut MXF; the name
# "..\escaped" is refused before anything starts.
refusals="$logs/refusals.txt"
printf '%s\n' "request 140 DESK $sameVolume $news '' -1 -1" "await 218 120" \
  "request 140 DESK $quicktimeVolume $cut '' -1 -1" "await 218 120" \
  "request 168 DESK $copiesVolume $news '' -1 -1 '..\\escaped' '' 0" \
  "request 140 DESK $copiesVolume $spaced '' -1 -1" "await 228 120" \
  "request 140 DESK $copiesVolume $trailing '' -1 -1" "await 228 120" quit |
  python3 "$peer" observer-session "$(port 60779)" DESK >"$refusals" 2>"$logs/refusals.err" ||
  fail "the client session failed: $(cat "$logs/refusals.err")"
mapfile -t refused < <(sed -n 's/^REPLY 141 \([0-9]*\)|0x00000000$/\1/p' "$refusals")
[ "${#refused[@]}" -eq 4 ] || fail "the transfers were not started: $(cat "$refusals")"
grep -q '^REPLY 169 -1|0x80004005$' "$refusals" || fail "the name ..\\escaped was not refused: $(cat "$refusals")"
for movie in "${refused[0]}" "${refused[1]}"; do
  seen=$(awk -v movie="$movie" '$1 == "CB" { split($4, v, "|"); if (v[1] == movie) print $2 }' "$refusals" |
    tr '\n' ' ')
  [[ "$seen" =~ ^212\ (.*\ )?218\ $ ]] && [[ "$seen" != *" 228 "* ]] || fail "movie $movie had the callbacks $seen"
done
cmp "$folder/copies/news.mov" "$folder/source/news.mov" || fail "the source that was its destination changed"
[ "$(ls -A "$folder/source" | sort | tr '\n' '|')" = " spaced.mov|cut.mxf|news.mov|promo.mxf|trailing .mov|" ] ||
  fail "the source folder holds: $(ls -A "$folder/source")"
[ -z "$(find "$folder/quicktime" -name '*cut*')" ] || fail "the cut MXF left: $(ls -A "$folder/quicktime")"
[ -z "$(find "$folder" -maxdepth 1 -name '*escaped*')" ] || fail "a movie was written beside the volumes"
for name in ' spaced.mov' 'trailing .mov'; do
  cmp "$folder/source/$name" "$folder/copies/$name" || fail "\"$name\" was not copied"
done
echo "system-run: a source as its own destination and a cut MXF failed (218), ..\\escaped was refused," \
  "names with spaces at their ends were copied"

# A source that shrinks while it is copied: taping.mov grows in the source
# folder, catalogued as recording, and is copied while it grows; once the
# copy holds more than its first 8 KiB the source is cut to 4 KiB. The copy
# must fail (218, no 228) and leave nothing in the destination folder.
taping="$folder/source/taping.mov" shrunk="$logs/shrunk.txt" cutAt="$logs/shrunk.cut"
chunk=$((($(stat -c %s "$folder/source/news.mov") + 7) / 8))
(
  for n in $(seq 0 599); do
    if [ -n "$(find "$folder/copies" -name '*taping*' -size +8k)" ]; then
      truncate -s 4096 "$taping"
      echo cut >"$cutAt"
      exit 0
    fi
    dd if="$folder/source/news.mov" bs="$chunk" skip=$((n % 8)) count=1 status=none >>"$taping"
    sleep 0.2
  done
  echo "never copied" >"$cutAt"
) &
grower=$!
tapingId=
for _ in $(seq 300); do
  tapingId=$(sql "SELECT movieid FROM tMovies WHERE volumeid = $sourceVolume AND internalid = 'taping.mov'
    AND isRecording = 1;" 2>/dev/null || true)
  [ -n "$tapingId" ] && break
  sleep 0.1
done
[ -n "$tapingId" ] || fail "taping.mov was never catalogued as recording"
{
  echo "request 140 DESK $copiesVolume $tapingId '' -1 -1"
  for _ in $(seq 1300); do
    [ -s "$cutAt" ] && break
    sleep 0.1
  done
  echo "await 218 120"
  echo quit
} | python3 "$peer" observer-session "$(port 60779)" DESK >"$shrunk" 2>"$logs/shrunk.err" ||
  fail "the client session failed: $(cat "$logs/shrunk.err")"
wait "$grower"
grower=
[ "$(cat "$cutAt")" = cut ] || fail "taping.mov's copy never began: $(cat "$shrunk")"
shrinking=$(sed -n 's/^REPLY 141 \([0-9]*\)|0x00000000$/\1/p' "$shrunk")
[ -n "$shrinking" ] || fail "the copy of taping.mov was not started: $(cat "$shrunk")"
seen=$(awk -v movie="$shrinking" '$1 == "CB" { split($4, v, "|"); if (v[1] == movie) print $2 }' "$shrunk" |
  tr '\n' ' ')
[[ "$seen" =~ ^212\ (.*\ )?218\ $ ]] && [[ "$seen" != *" 228 "* ]] ||
  fail "movie $shrinking (a source cut while copied) had the callbacks $seen"
[ -z "$(find "$folder/copies" -name '*taping*')" ] || fail "the cut source's copy left: $(ls -A "$folder/copies")"
echo "system-run: a source cut while it was copied failed its copy (218), which left nothing"

# A recording: late.mov grows in the recorder's folder for two seconds. It
# is catalogued as recording and not transferred while it grows; once it no
# longer changes it goes to the destination folder by itself, and the
# earlier recording, known at start-up, stays where it is.
autoCopies() { sql "SELECT m.name, t.status, t.workstation FROM tTransMovies t JOIN tMovies m USING (movieid)
  WHERE m.volumeid = $copiesVolume AND t.workstation <> 'DESK';"; }
recording=0
seenRecording() {
  [ "$(sql "SELECT isRecording FROM tMovies WHERE volumeid = $recorderVolume AND internalid = 'late.mov';")" = 1 ] &&
    recording=1
  return 0
}
for n in 0 1 2 3 4 5 6 7; do
  dd if="$folder/source/news.mov" of="$folder/recorder/late.mov" bs="$chunk" skip="$n" seek="$n" count=1 \
    conv=notrunc status=none
  [ -z "$(autoCopies)" ] || fail "late.mov was transferred while recorded: $(autoCopies)"
  seenRecording
  sleep 0.25
done
expected="late|4|$(hostname | cut -c1-16)"
for _ in $(seq 600); do
  seenRecording
  [ "$(autoCopies)" = "$expected" ] && break
  sleep 0.1
done
[ "$recording" = 1 ] || fail "late.mov was never catalogued as recording"
[ "$(autoCopies)" = "$expected" ] || fail "the automatic transfers are: $(autoCopies)"
cmp "$folder/recorder/late.mov" "$folder/copies/late.mov" || fail "the recording's copy differs"
echo "system-run: late.mov was transferred by itself once its recording stopped; early.mov was not"

restoreFromArchive

# The desktop client, offscreen, against this system: it shows its main
# window once it found the primary through the sync service and opened both
# observer conversations.
clientSetUp
XDG_RUNTIME_DIR="$folder/run" HALVEX_LOG_SERVICE_PORT=$(cat "$clientLog.port") QT_QPA_PLATFORM=offscreen \
  "$bin/Halvex" </dev/null >"$logs/client.out" 2>&1 &
client=$!
# A loaded host can keep a sanitized Qt program starting for a long while;
# the client's own end is what stops the wait early.
for _ in $(seq 3000); do
  grep -q "Main window shown" "$clientLog" 2>/dev/null && break
  kill -0 "$client" 2>/dev/null || fail "the desktop client ended: $(cat "$logs/client.out")"
  sleep 0.1
done
grep -q "Main window shown" "$clientLog" ||
  fail "the desktop client showed no window: $(cat "$clientLog") $(cat "$logs/client.out")"
kill -TERM "$client" 2>/dev/null || true
wait "$client" 2>/dev/null || true
client=
echo "system-run: the desktop client Halvex found the primary through the sync service and showed its window"

stopSystem
echo "system-run: SIGTERM stopped the sync service and its control server with 0"
