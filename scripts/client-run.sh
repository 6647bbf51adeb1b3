#!/usr/bin/env bash
# The desktop client end to end, as an operator uses it:
#   bash scripts/client-run.sh [FOLDER]
# The whole system on one host starts as the main job starts it
# (scripts/system-start.sh, under FOLDER, by default build/run/client), with
# one more destination, "ProRes", whose codec link asks for ProRes HQ, and a
# feature of thirty seconds of IMX 50 in a D-10 MXF in the source folder: its
# transfer there is a transcode, long enough to be seen in progress. Then the
# client Halvex runs in a real window on a virtual display (Xvfb, a free
# display, no window manager), under its own D-Bus session with the
# accessibility bridge on; a python3 judge (scripts/client_judge.py, pyatspi)
# reads the window through the accessibility tree and xdotool drives it with
# real mouse and key events:
# - within 60 s the source tree shows every source server and the movies
#   sqlite3 lists for them, and there is one destination tab per destination
#   server and the "Overall View";
# - the feature's row dragged onto the ProRes volume's row (press, move in
#   steps, release) starts its transfer: the destination tree shows its row
#   in progress (a screenshot) and then "Complete" (a second one); sqlite3
#   shows the new movie's transfer and clip complete (4) for this computer,
#   ffprobe the source's streams, frame count and duration in ProRes;
# - the same drag onto the "Overall View" volume starts nothing, nor does one
#   onto the ProRes volume once LimitPerformTransfer is set and the client
#   restarted: no new tTransMovies row within 10 s;
# - SIGTERM to the sync service: the client shows the server's shutdown
#   message (213), a click on its OK closes it and the client ends with 999;
#   the sync service and its control server end with 0.
# The screenshots stay in FOLDER/shots; a failure leaves the window's
# accessibility tree in FOLDER/logs/window.txt and its picture in
# FOLDER/shots/failed.png. HALVEX_CLIENT_LOG_LEVEL sets the client's log level
# (its lines in FOLDER/logs/client-log.txt); HALVEX_BIN,
# HALVEX_SYSTEM_INSTANCE, HALVEX_SYSTEM_LOG_LEVEL and HALVEX_DELAY_SCALE as
# scripts/system-start.sh describes them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# The client and the judge share a D-Bus session of their own, which ends
# with this script.
if [ -z "${HALVEX_CLIENT_RUN_SESSION:-}" ]; then
  HALVEX_CLIENT_RUN_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi

systemSetUp() {
  mkdir -p "$folder/prores" "$folder/proxies" "$folder/shots"
  systemServers=(server ProRes GenericFileServer typemask=2 browsable=0 wrapper=2
    'default-codec=ProRes hq 2147483647' volume Finished "$folder/prores" volume Proxies "$folder/proxies")
}
systemMovies() {
  ffmpeg -v error -y -threads 2 -f lavfi -i testsrc=size=720x608:rate=25:duration=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
    -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 \
    -rc_init_occupancy 2000000 -intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 \
    -qmin 1 -qmax 3 -top 1 -rc_max_vbv_use 1 -rc_min_vbv_use 1 -c:a pcm_s16le \
    -timecode 10:00:00:00 -f mxf_d10 "$folder/source/feature.mxf"
}
xvfb= display=
systemStopMore() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
}
source "$here/system-start.sh" "${1:-$here/../build/run/client}"
judge() { /usr/bin/python3 "$root/scripts/client_judge.py" "$@"; }
shots="$folder/shots"

for _ in $(seq 600); do
  feature=$(movieId feature.mxf)
  [ -n "$feature" ] && break
  kill -0 "$sync" 2>/dev/null || fail "the sync service ended"
  sleep 0.1
done
[ -n "$feature" ] || fail "feature.mxf did not reach the catalogue"
finishedVolume=$(volume Finished)

# The operator's choices, as the configuration dialog stores them: every
# source and destination server shown, the Overall View too, and a window
# big enough for the lists' rows.
servers() { sql "SELECT displayname FROM tServers WHERE typemask & $1 ORDER BY serverid;"; }
mapfile -t sourceServers < <(servers 1)
mapfile -t destServers < <(servers 2)
clientKey='Software\Tolvern\Halvex\Client'
[ -z "${HALVEX_CLIENT_LOG_LEVEL:-}" ] ||
  "$bin/halvex-registry" set user 'Software\Tolvern\Halvex' 'Halvex Logging Level' dword "$HALVEX_CLIENT_LOG_LEVEL"
for name in "${sourceServers[@]}"; do
  "$bin/halvex-registry" set user "$clientKey\\Configuration\\Source Servers Visible" "$name" dword 1
done
for name in "${destServers[@]}" 'Overall View'; do
  "$bin/halvex-registry" set user "$clientKey\\Configuration\\Dest Servers Visible" "$name" dword 1
done
for side in Top:0 Left:0 Bottom:950 Right:1580; do
  "$bin/halvex-registry" set user "$clientKey\\Main Window" "${side%%:*}" dword "${side#*:}"
done
# The source rows the judge must find: each server and each of its movies.
mapfile -t sourceRows < <(sql "SELECT displayname FROM tServers WHERE typemask & 1;
  SELECT m.name FROM tMovies m JOIN tVolumes v USING (volumeid) JOIN tServers s ON s.serverid = v.serverid
  WHERE s.typemask & 1;")

# A virtual display of its own, on the first free display number.
exec {displayOut}>"$folder/display"
Xvfb -displayfd "$displayOut" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$logs/xvfb.out" 2>&1 &
xvfb=$!
exec {displayOut}>&-
for _ in $(seq 600); do
  display=$(sed -n 's/^\([0-9][0-9]*\)$/\1/p' "$folder/display")
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb ended: $(cat "$logs/xvfb.out")"
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb named no display: $(cat "$logs/xvfb.out")"
export DISPLAY=":$display"
clientSetUp

# A failure with the window's accessibility tree and a screenshot beside the logs.
windowFail() {
  judge dump >"$logs/window.txt" 2>&1 || true
  import -window root "$shots/failed.png" 2>/dev/null || true
  fail "$* (the window's tree: $logs/window.txt, $shots/failed.png)"
}

# A click, and a drag as a hand makes it: press, move in steps, hover,
# release. (The pauses pace the events; no result depends on them.)
click() { xdotool mousemove --sync "$1" "$2" click 1; }
drag() {
  local x=$1 y=$2 tx=$3 ty=$4 n
  xdotool mousemove --sync "$x" "$y" mousedown 1
  for n in $(seq 1 20); do
    xdotool mousemove "$((x + (tx - x) * n / 20))" "$((y + (ty - y) * n / 20))"
    sleep 0.05
  done
  for n in 1 2 3 4 5; do xdotool mousemove "$tx" "$((ty + n % 2))"; sleep 0.1; done
  xdotool mouseup 1
}
at() { judge where 30 "$@" 2>>"$logs/judge.err" || windowFail "no $1 \"$2\" in the window"; }

# The client until it shows the source servers and every destination tab;
# then each source server opened by its expand button, until every movie
# sqlite3 lists for them shows: within 60 s of the client's start.
startClient() {
  local started=$SECONDS name
  XDG_RUNTIME_DIR="$folder/run" HALVEX_LOG_SERVICE_PORT=$(cat "$clientLog.port") QT_QPA_PLATFORM=xcb \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$bin/Halvex" </dev/null >>"$logs/client.out" 2>&1 &
  client=$!
  judge shown 60 --source "${sourceServers[@]}" --tab "${destServers[@]}" "Overall View" >"$logs/shown.txt" 2>&1 ||
    windowFail "the client's window did not show the servers: $(cat "$logs/shown.txt")"
  for name in "${sourceServers[@]}"; do
    # shellcheck disable=SC2046
    click $(at expander "$name")
  done
  judge shown 60 --source "${sourceRows[@]}" --tab "${destServers[@]}" "Overall View" >"$logs/shown.txt" 2>&1 ||
    windowFail "the client's window did not show the movies: $(cat "$logs/shown.txt")"
  [ $((SECONDS - started)) -le 60 ] ||
    windowFail "the client took $((SECONDS - started)) s to show the servers and movies"
}
startClient
echo "client-run: on display $DISPLAY the client shows" $(cat "$logs/shown.txt")

# The transfers the catalogue knows of.
transfers() { sql "SELECT count(*) FROM tTransMovies;"; }
# The feature dragged from the source tree onto a destination: the ProRes
# volume Finished (its tab first), or a tab.
dragFeature() {
  local from
  from=$(at source feature)
  if [ "$1" = tab ]; then
    # shellcheck disable=SC2046,SC2086
    drag $from $(at tab "$2")
  else
    # shellcheck disable=SC2046
    click $(at tab ProRes)
    # shellcheck disable=SC2046,SC2086
    drag $from $(at dest "$2")
  fi
}
# Nothing started: no new tTransMovies row within 10 s.
nothingStarts() {
  local before=$1 n
  for n in $(seq 40); do
    [ "$(transfers)" = "$before" ] || windowFail "$2 started a transfer: $(sql 'SELECT * FROM tTransMovies;')"
    sleep 0.25
  done
}

before=$(transfers)
dragFeature volume Finished
judge status 300 feature "$shots/in-progress.png" "$shots/complete.png" >"$logs/status.txt" 2>&1 ||
  windowFail "the feature's transfer was not seen through to Complete: $(cat "$logs/status.txt")"
echo "client-run: the destination tree read" $(cut -d: -f2- "$logs/status.txt" | tr '\n' ',')
# The catalogue: the feature's transfer for this computer and its clip, both
# complete (the catalogue's writes may follow the callbacks by a moment).
computer=$(hostname | cut -c1-16)
copied() {
  sql "SELECT t.status, t.workstation, c.status FROM tTransMovies t JOIN tMovies m USING (movieid)
    JOIN tMovieClips c ON c.movieid = m.movieid WHERE m.volumeid = $finishedVolume;"
}
for _ in $(seq 100); do
  [ "$(copied)" = "4|$computer|4" ] && break
  sleep 0.1
done
[ "$(copied)" = "4|$computer|4" ] || fail "the catalogue holds for the feature's transfer: $(copied)"
[ "$(transfers)" = $((before + 1)) ] || fail "the drag started $(($(transfers) - before)) transfers"
# The output: the source's streams, frame count and duration, the pictures
# in ProRes as the codec link asks.
# (An MXF's video adds an empty field and an empty row of its own.)
streams() {
  {
    ffprobe -v error -count_frames -select_streams v -of csv=p=0 -show_entries stream=codec_type,nb_read_frames \
      "$1"
    ffprobe -v error -select_streams a -of csv=p=0 -show_entries stream=codec_type,sample_rate,channels "$1"
    ffprobe -v error -of csv=p=0 -show_entries format=duration "$1"
  } | sed -e 's/,*$//' -e '/^$/d'
}
output="$folder/prores/feature.mov"
[ -f "$output" ] || fail "no feature.mov in $folder/prores: $(ls -A "$folder/prores")"
[ "$(streams "$output")" = "$(streams "$folder/source/feature.mxf")" ] ||
  fail "ffprobe sees in $output: $(streams "$output") (the source: $(streams "$folder/source/feature.mxf"))"
[ "$(ffprobe -v error -select_streams v -of csv=p=0 -show_entries stream=codec_name "$output")" = prores ] ||
  fail "the feature's pictures are not ProRes"
echo "client-run: $(basename "$output") holds the source's streams and duration in ProRes:" $(streams "$output")

# What must start nothing: the drag onto the Overall View, and one onto the
# ProRes volume once the workstations may not perform transfers.
before=$(transfers)
! judge current 1 'Overall View' >/dev/null 2>&1 || windowFail "the Overall View was the current tab before the drag"
dragFeature tab 'Overall View'
# The drag reached the tab: hovering there selected it.
judge current 30 'Overall View' >>"$logs/judge.err" 2>&1 || windowFail "the drag never reached the Overall View tab"
nothingStarts "$before" "a drop onto the Overall View"
sql "DELETE FROM tSuperClientCfg; INSERT INTO tSuperClientCfg (LimitPerformTransfer) VALUES (1);"
kill -TERM "$client"
wait "$client" 2>/dev/null || true
client=
startClient
dragFeature volume Finished
nothingStarts "$before" "a drop with LimitPerformTransfer set"
echo "client-run: drops onto the Overall View and with LimitPerformTransfer set started nothing"

# SIGTERM to the sync service: the client shows the server's shutdown, ends
# with 999 once its message is closed, and both services end with 0.
kill -TERM "$sync"
ok=$(judge message 60 "The Halvex Server has been shut down and the Halvex Client must now stop." \
  2>>"$logs/judge.err") || windowFail "the client showed no shutdown message"
# shellcheck disable=SC2086
click $ok
# (An ended child stays a zombie until it is waited for.)
running() { [[ "$(ps -o stat= -p "$1" 2>/dev/null)" =~ ^[^Z] ]]; }
for _ in $(seq 600); do
  running "$client" || break
  sleep 0.1
done
! running "$client" || windowFail "the client did not end once its shutdown message closed"
code=0
wait "$client" || code=$?
client=
# A process's exit status keeps the low 8 bits of its code: 999 reads 231.
[ "$code" -eq $((999 & 255)) ] || fail "the client ended with $code, not 999 (231 as a status)"
systemEnded
echo "client-run: the shutdown message closed, the client ended with 999, both services with 0"
