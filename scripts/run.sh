#!/usr/bin/env bash
# Runs what the system can do so far on its built-in defaults: the log service
# on this host, and a log line from a program through the log client to it (the
# service writes the day's log file, shown at the end); then the main job: a
# movie made by ffmpeg is copied by the transfer engine (HalvexEngine -job)
# between two folder servers of the file-server plug-in, and the copy is
# checked with ffprobe (streams, frames, duration) and cmp.
#
# Settings stay inside build/: the registry store (HALVEX_REGISTRY_DIR), the log
# folder (HALVEX_LOG_DIR) and the run-time folder (HALVEX_RUN_DIR). The log
# service listens on 127.0.0.1:514 as root, else on 5514 (HALVEX_LOG_SERVICE_PORT).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target TolvernLogService halvex-log-line HalvexEngine tnpGenericFileServer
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

# The main job: two folder servers under build/run/job, a movie of two streams
# in the source, a job file naming both, and the engine's job run.
job="$HALVEX_RUN_DIR/job"
rm -rf "$job"
mkdir -p "$job/source" "$job/destination"
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc=size=640x360:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 \
  -c:v mpeg4 -c:a pcm_s16le -shortest "$job/source/movie.mov"
server() {
  cat <<EOF
  <$1>
    <PrimaryCredentials/>
    <TransferCredentials/>
    <serverNameType>GenericFileServer</serverNameType>
    <path>$2</path>
    <file>movie.mov</file>
    <videoWrapper>0</videoWrapper>
  </$1>
EOF
}
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<Transform>'
  echo '  <eMovieType>MOVIE_TYPE_FLAT</eMovieType>'
  echo '  <nOldMovieID>1</nOldMovieID>'
  echo '  <nNewMovieID>2</nNewMovieID>'
  server src "$job/source"
  server dest "$job/destination"
  echo '  <bAllowMixed>false</bAllowMixed>'
  echo '</Transform>'
} > "$job/job.xml"
build/bin/HalvexEngine -nologservice -job "$job/job.xml"
probe() {
  ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames:format=duration -of csv=p=0 "$1"
}
expected=$'video,100\naudio,188\n4.000000'
for movie in "$job/source/movie.mov" "$job/destination/movie.mov"; do
  seen=$(probe "$movie")
  [ "$seen" = "$expected" ] || { echo "ffprobe sees in $movie: $seen" >&2; exit 1; }
done
cmp "$job/source/movie.mov" "$job/destination/movie.mov"
echo "--- main job: $job/destination/movie.mov copied by HalvexEngine -job, checked by ffprobe and cmp"
