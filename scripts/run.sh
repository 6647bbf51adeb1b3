#!/usr/bin/env bash
# Runs what the system can do so far on its built-in defaults: the log service
# on this host, and a log line from a program through the log client to it (the
# service writes the day's log file, shown at the end); then the main job, the
# whole system on this host (scripts/system-run.sh): on a catalogue the
# configurator's set-up program made, the sync service starts the control
# server, which catalogues ffmpeg-made movies of a folder server; a
# desktop client finds it through the sync service and has the transfer engine
# copy a MOV movie to another folder server (checked by ffprobe and cmp) and
# rewrap an MXF movie to QuickTime (checked by ffprobe), and a recording goes
# to the other folder server by itself once it stops; an EDL of sub-clips of
# archived media dropped in an EDL server's request folder is transferred,
# restoring from the archive only the windows its frames need; then two jobs
# for the engine alone: an OP1a MXF (DNxHD) rewrapped to QuickTime and an IMX 50
# (D-10) MXF transcoded to ProRes HQ, each movie checked with ffprobe.
#
# Settings stay inside build/: the registry store (HALVEX_REGISTRY_DIR; the
# system's own under build/run/system), the log folder (HALVEX_LOG_DIR) and
# the run-time folder (HALVEX_RUN_DIR). The log service listens on
# 127.0.0.1:514 as root, else on 5514 (HALVEX_LOG_SERVICE_PORT).
set -euo pipefail
cd "$(dirname "$0")/.."
# The build speaks only when it fails.
built=$(bash scripts/build.sh --target TolvernLogService halvex-log-line HalvexEngine tnpGenericFileServer HalvexSync \
  HalvexSrvr halvex-registry halvex-catalogue Halvex tnpTolvern tnpGenericEssenceArchive 2>&1) ||
  { echo "$built" >&2; exit 1; }
export HALVEX_REGISTRY_DIR="${HALVEX_REGISTRY_DIR:-$PWD/build/registry}"
export HALVEX_LOG_DIR="${HALVEX_LOG_DIR:-$PWD/build/Logs}"
export HALVEX_RUN_DIR="${HALVEX_RUN_DIR:-$PWD/build/run}"
if [ -z "${HALVEX_LOG_SERVICE_PORT:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then HALVEX_LOG_SERVICE_PORT=514; else HALVEX_LOG_SERVICE_PORT=5514; fi
fi
export HALVEX_LOG_SERVICE_PORT
mkdir -p "$HALVEX_LOG_DIR"
log="$HALVEX_LOG_DIR/Tolvern $(date +%d-%m-%Y).log"
touch "$log"
before=$(wc -l < "$log")

build/bin/TolvernLogService Service </dev/null &
service=$!
trap 'kill -TERM $service 2>/dev/null || true' EXIT
# The service writes its start line once it listens.
for _ in $(seq 100); do
  tail -n +"$((before + 1))" "$log" | grep -q "Log Service started." && break
  kill -0 $service 2>/dev/null || { echo "the log service did not start" >&2; exit 1; }
  sleep 0.1
done

build/bin/halvex-log-line "${@:-Halvex log service and client running}"
kill -TERM $service
wait $service || true
trap - EXIT
echo "--- $log"
tail -n +"$((before + 1))" "$log"

# The main job: the whole system on this host under build/run/system (see
# scripts/system-run.sh): the sync service, the control server it starts and
# a transfer engine over a catalogue of folder servers the configurator's
# set-up program made, a desktop client's
# session that finds the control server through the sync service and starts
# two transfers (a copy and a rewrap to QuickTime), and a recording
# transferred by itself once it stops, each checked by ffprobe, cmp and
# sqlite3.
bash scripts/system-run.sh "$HALVEX_RUN_DIR/system"
echo "--- main job: the whole system ran on this host under $HALVEX_RUN_DIR/system"

# Two jobs for the engine alone (HalvexEngine -job) between two folder servers
# under build/run/job; what the engine said of the last is in engine.log there.
job="$HALVEX_RUN_DIR/job"
rm -rf "$job"
mkdir -p "$job/source" "$job/destination"
# A folder server: element, folder, file, wrapper word, then any more lines.
server() {
  cat <<EOF
  <$1>
    <PrimaryCredentials/>
    <TransferCredentials/>
    <serverNameType>GenericFileServer</serverNameType>
    <path>$2</path>
    <file>$3</file>
    <videoWrapper>$4</videoWrapper>
${5:-}
  </$1>
EOF
}
# The job file: source file, destination file, destination wrapper word, and
# the source's possible output types (the destination's default among them).
writeJob() {
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<Transform>'
    echo '  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>'
    echo '  <nOldMovieID>1</nOldMovieID>'
    echo '  <nNewMovieID>2</nNewMovieID>'
    server src "$job/source" "$1" 0 "${4:-}"
    server dest "$job/destination" "$2" "$3"
    echo '  <bAllowMixed>false</bAllowMixed>'
    echo '</Transform>'
  } > "$job/job.xml"
}
# One output type of the source's server, the destination's default: a
# sampling attribute and its text value.
outputType() {
  echo "    <possibleOutputVideoTypes><vs><attr><key>$1</key><type>0</type><valstr>$2</valstr></attr>" \
    "<attr><key>config default</key><type>1</type><valint>1</valint></attr></vs></possibleOutputVideoTypes>"
}
# Runs the job file; the engine's own lines (its options, notices, warnings)
# go to engine.log beside it, shown only when the job fails.
runJob() {
  build/bin/HalvexEngine -nologservice -job "$job/job.xml" > "$job/engine.log" 2>&1 ||
    { cat "$job/engine.log" >&2; echo "the engine failed the job $job/job.xml" >&2; exit 1; }
}
# The video track as ffprobe reads it (codec, profile, size, packets, time
# code), and an audio track beside it.
check() {
  local seen
  seen=$(ffprobe -v error -count_packets -select_streams v -of csv=p=0 \
    -show_entries stream=codec_name,profile,width,height,nb_read_packets:stream_tags=timecode "$1")
  [ "$seen" = "$2" ] || { echo "ffprobe sees in $1: $seen (expected $2)" >&2; exit 1; }
  seen=$(ffprobe -v error -select_streams a -show_entries stream=codec_type -of csv=p=0 "$1")
  [ "$seen" = audio ] || { echo "no audio track in $1" >&2; exit 1; }
}

# A rewrap: two seconds of DNxHD 1080i25 with a 24-bit track in an OP1a MXF
# from 10:00:00:00, into a QuickTime movie frame for frame.
ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct+ilme -top 1 -c:a pcm_s24le \
  -timecode 10:00:00:00 -f mxf "$job/source/dnxhd.mxf"
writeJob dnxhd.mxf rewrapped 2 "$(outputType family dnxhd)"
runJob
check "$job/destination/rewrapped.mov" "dnxhd,DNXHD,1920,1080,50,10:00:00:00"
echo "--- rewrap: $job/destination/rewrapped.mov from an OP1a MXF by HalvexEngine -job, checked by ffprobe"

# A transcode: two seconds of IMX 50 in a D-10 MXF into ProRes HQ, through the
# engine's MPEG-2 decoder and ProRes encoder (the 32 lines above the picture
# dropped).
ffmpeg -v error -y -f lavfi -i testsrc=size=720x608:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 \
  -rc_init_occupancy 2000000 -intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 \
  -qmin 1 -qmax 3 -top 1 -rc_max_vbv_use 1 -rc_min_vbv_use 1 -c:a pcm_s16le \
  -timecode 10:00:00:00 -f mxf_d10 "$job/source/imx.mxf"
writeJob imx.mxf prores 2 "$(outputType 'config name' 'ProRes hq 2147483647')"
runJob
check "$job/destination/prores.mov" "prores,HQ,720,576,50,10:00:00:00"
echo "--- transcode: $job/destination/prores.mov from IMX 50 by HalvexEngine -job, checked by ffprobe"
