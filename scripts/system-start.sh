#!/usr/bin/env bash
# The whole system's start-up on one host, sourced by scripts/system-run.sh
# and scripts/client-run.sh with the run's folder as its argument:
#   source scripts/system-start.sh FOLDER
# Under FOLDER (made afresh): the catalogue that the configurator's set-up
# program (halvex-catalogue) makes, naming the folder servers, a QuickTime
# destination, a recorder's folder, the engine and this host's sync server;
# ffmpeg-made movies in the source folder; the engine and the sync service
# (HalvexSync -notservice -instance N, alone and so primary), which starts
# the control server. It returns once the control server has browsed the
# movies into the catalogue, leaving the system running (the EXIT trap
# stops it). The sourcing script may define systemSetUp (run before the
# catalogue is made; it may fill the array systemServers with more of
# halvex-catalogue's server words) and systemMovies (run once the shared
# movies are made). It gives: root, bin, folder, logs, peer, instance, port,
# sql, volume, fail, the volume and movie ids below, clientSetUp (the
# desktop client's settings and its log listener) and stopSystem (SIGTERM to
# the sync service, both services ending with 0).
#
# HALVEX_BIN names the programs' folder (build/bin), HALVEX_SYSTEM_INSTANCE
# the first instance tried (1; the first whose ports are all free is used),
# HALVEX_SYSTEM_LOG_LEVEL the machine's log level for its programs (their
# logs are in FOLDER/logs).
# Delays are the programs' own unless HALVEX_DELAY_SCALE shortens them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The sourcing script names its lines and failures.
me=$(basename "$0" .sh)
bin="${HALVEX_BIN:-$root/build/bin}"
folder="$1"
peer="$root/testing/protocol/peer.py"
rm -rf "$folder"
mkdir -p "$folder/source" "$folder/copies" "$folder/quicktime" "$folder/recorder" "$folder/logs"
folder="$(cd "$folder" && pwd)"
export HALVEX_REGISTRY_DIR="$folder/registry"
logs="$folder/logs"

fail() {
  echo "$me: $*" >&2
  for log in "$logs"/*.log; do
    [ -f "$log" ] && { echo "--- $log (last lines)" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}


# The first instance from HALVEX_SYSTEM_INSTANCE on whose ports (the
# observer's, the engine's, the sync service's and both HTTP interfaces) are
# all free on this host, and which no test program of this machine holds (the
# tests' lock files, held by this run until it ends, so two runs started at
# once never take one instance).
lockDir="${TMPDIR:-/tmp}/halvex-test-instances"
mkdir -p "$lockDir"
instance=${HALVEX_SYSTEM_INSTANCE:-1}
while :; do
  exec {instanceLock}>"$lockDir/$instance"
  if flock -n "$instanceLock" && python3 - "$instance" <<'EOF'
import socket, sys
def free(port):
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False
n = int(sys.argv[1])
sys.exit(0 if all(free(base + 16 * n) for base in (60772, 60773, 60774, 60775, 60777, 60778, 60779, 60783, 60784)) else 1)
EOF
  then
    break
  fi
  exec {instanceLock}>&-
  instance=$((instance + 1))
done
port() { echo $(($1 + 16 * instance)); }
host=$(hostname)

# The catalogue file the machine setting names, in the instance's folder.
"$bin/halvex-registry" set machine 'Software\Tolvern\Halvex\Server' DBPath string "$folder/Halvex.db"
# The machine's shared data (the client's settings dump among it) in this
# run's folder too: two runs at once would otherwise hand each other's client
# settings over through /var/lib/halvex.
"$bin/halvex-registry" set machine 'Software\Tolvern\Halvex\KnownFolders' ProgramData string "$folder/programdata"
if [ -n "${HALVEX_SYSTEM_LOG_LEVEL:-}" ]; then
  "$bin/halvex-registry" set machine 'Software\Tolvern\Halvex' 'Halvex Logging Level' dword "$HALVEX_SYSTEM_LOG_LEVEL"
fi
catalogue="$folder/Halvex.db"
if [ "$instance" -ne 0 ]; then catalogue="$folder/Instance$instance/Halvex.db"; fi
mkdir -p "$(dirname "$catalogue")"
sql() { sqlite3 -batch "$catalogue" "$@"; }
# The catalogue as the configurator makes it: the current schema, the server
# types of the plug-ins beside the programs, and, saved through its model,
# the servers: a source folder (a new file counts as complete once it has not
# changed for three listings a second apart), a destination folder and a
# destination that writes QuickTime, a destination whose volume is the source
# folder itself, and a recorder's folder whose movies go
# to the destination folder by themselves once they are no longer recorded
# (automatic transfer 2), one transfer at a time each; the engine on the
# instance's request port; DNxHD 1080i among the codecs the QuickTime
# destination takes, so an MXF of it rewraps; this host's sync service. This
# host's C: drive is a folder of the run, where the configurator's default
# share HalvexMedia lives.
mkdir -p "$folder/c"
# The sourcing script's own servers (systemServers), made ready first.
systemServers=()
if declare -F systemSetUp >/dev/null; then systemSetUp; fi
"$bin/halvex-registry" set machine 'Software\Tolvern\Halvex\DriveMapping' C: string "$folder/c"
"$bin/halvex-catalogue" "$catalogue" \
  server 'Source folder' GenericFileServer typemask=1 'attributes=FILE_GROW_INTERVAL=1;' \
  volume Source "$folder/source" \
  server Copies GenericFileServer typemask=2 browsable=0 volume Copies "$folder/copies" \
  server QuickTime GenericFileServer typemask=2 browsable=0 wrapper=2 'default-codec=DNxHD 1242' \
  volume QuickTime "$folder/quicktime" \
  server 'Source again' GenericFileServer typemask=2 browsable=0 volume 'Source again' "$folder/source" \
  server Recorder GenericFileServer typemask=1 autotransfer=2 'attributes=FILE_GROW_INTERVAL=1;' \
  destination=Copies volume Recorder "$folder/recorder" \
  "${systemServers[@]}" \
  engine "127.0.0.1:$(port 60774)" 0 \
  sync "$host:$(port 60778)" >"$logs/catalogue.out" 2>&1 || fail "halvex-catalogue: $(cat "$logs/catalogue.out")"
[ "$(sql .schema)" = "$(cat "$root/testing/catalogue.sql")" ] || fail "the catalogue's schema is not testing/catalogue.sql"
volume() { sql "SELECT volumeid FROM tVolumes WHERE name = '$1';"; }
sourceVolume=$(volume Source) copiesVolume=$(volume Copies) quicktimeVolume=$(volume QuickTime)
recorderVolume=$(volume Recorder) sameVolume=$(volume 'Source again')
[ -n "$sourceVolume" ] && [ -n "$copiesVolume" ] && [ -n "$quicktimeVolume" ] && [ -n "$recorderVolume" ] &&
  [ -n "$sameVolume" ] ||
  fail "the catalogue lacks a volume: $(sql 'SELECT * FROM tVolumes;')"
# The recorder's earlier recording is in the catalogue already.
sql "INSERT INTO tMovies VALUES (100, $recorderVolume, 'early', 'early.mov', 0, 0, 100, 0, 1, 0, 1, 0, 0, 0);
INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, duration, videotype, startTimecode, status)
  VALUES (100, 100, $recorderVolume, 'early', 'early.mov', 100, 1, 0, 0);"

# The movies: four seconds of DV25 with a 16-bit track in QuickTime, and two
# of DNxHD 1080i25 with a 24-bit track in an OP1a MXF from 10:00:00:00.
ffmpeg -v error -y -threads 1 -f lavfi -i testsrc=size=720x576:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -shortest "$folder/source/news.mov"
cp "$folder/source/news.mov" "$folder/recorder/early.mov"
ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct+ilme -top 1 -c:a pcm_s24le \
  -timecode 10:00:00:00 -f mxf "$folder/source/promo.mxf"
# The MXF cut at 64 KiB: its header promises 50 frames, it holds none. And the
# news under names that begin and end with a space.
head -c 65536 "$folder/source/promo.mxf" >"$folder/source/cut.mxf"
cp "$folder/source/news.mov" "$folder/source/ spaced.mov"
cp "$folder/source/news.mov" "$folder/source/trailing .mov"
# And the sourcing script's own.
if declare -F systemMovies >/dev/null; then systemMovies; fi

engine= sync= grower= client= clientListener=
stopAll() {
  if declare -F systemStopMore >/dev/null; then systemStopMore; fi
  if [ -n "$clientListener" ]; then kill "$clientListener" 2>/dev/null || true; fi
  if [ -n "$client" ]; then kill -TERM "$client" 2>/dev/null || true; fi
  if [ -n "$grower" ]; then kill "$grower" 2>/dev/null || true; fi
  if [ -n "$sync" ]; then kill -TERM "$sync" 2>/dev/null || true; fi
  if [ -n "$engine" ]; then kill -TERM "$engine" 2>/dev/null || true; fi
}
trap stopAll EXIT
"$bin/HalvexEngine" -endless -instance "$instance" -nologservice -nologconsole -logfile "$logs/engine.log" \
  </dev/null >"$logs/engine.out" 2>&1 &
engine=$!
"$bin/HalvexSync" -notservice -instance "$instance" -nologservice -nologconsole -logfile "$logs/sync.log" \
  </dev/null >"$logs/sync.out" 2>&1 &
sync=$!

# Until both movies are in the catalogue with their clips.
movieId() { sql "SELECT m.movieid FROM tMovies m JOIN tMovieClips c ON c.movieid = m.movieid
  WHERE m.volumeid = $sourceVolume AND m.internalid = '$1' LIMIT 1;" 2>/dev/null || true; }
news= promo= cut= spaced= trailing=
for _ in $(seq 600); do
  news=$(movieId news.mov) promo=$(movieId promo.mxf) cut=$(movieId cut.mxf)
  spaced=$(movieId ' spaced.mov') trailing=$(movieId 'trailing .mov')
  [ -n "$news" ] && [ -n "$promo" ] && [ -n "$cut" ] && [ -n "$spaced" ] && [ -n "$trailing" ] && break
  kill -0 "$sync" 2>/dev/null || fail "the sync service ended"
  sleep 0.1
done
[ -n "$news" ] && [ -n "$promo" ] && [ -n "$cut" ] && [ -n "$spaced" ] && [ -n "$trailing" ] ||
  fail "the movies did not reach the catalogue"
echo "$me: instance $instance; the catalogue holds news.mov ($news) and promo.mxf ($promo)"

# The desktop client's side: its chosen server is the sync service; its log
# lines go to a listener that stands in for the log service, into
# $clientLog; its runtime folder is $folder/run.
clientLog="$logs/client-log.txt"
clientSetUp() {
  "$bin/halvex-registry" set user 'Software\Tolvern\Halvex\Client\Server' Name string "127.0.0.1:$(port 60779)"
  rm -f "$clientLog.port"
  python3 - "$clientLog" <<'EOF' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(1)
with open(sys.argv[1] + ".port", "w") as port:
    port.write(str(s.getsockname()[1]))
end = time.time() + 1800
with open(sys.argv[1], "a") as out:
    while time.time() < end:
        try:
            data = s.recv(8192)
        except socket.timeout:
            continue
        out.write(data.decode("utf-8", "replace") + "\n")
        out.flush()
EOF
  clientListener=$!
  for _ in $(seq 100); do [ -s "$clientLog.port" ] && break; sleep 0.1; done
  [ -s "$clientLog.port" ] || fail "the client's log listener did not start"
  mkdir -p -m 700 "$folder/run"
}

# SIGTERM: the sync service stops its control server, then itself. The
# engine waits for its next control server until it is stopped.
stopSystem() {
  kill -TERM "$sync"
  systemEnded
}
# The sync service, already sent SIGTERM, and its control server end with 0.
systemEnded() {
  local code=0
  wait "$sync" || code=$?
  sync=
  [ "$code" -eq 0 ] || fail "the sync service ended with $code"
  grep -q "Exit code = 0" "$logs/control.log" || fail "the control server did not log its end"
  grep -q "Control Server exited with code 0" "$logs/sync.log" || fail "the control server did not end with 0"
  if [ -n "$clientListener" ]; then kill "$clientListener" 2>/dev/null || true; fi
  clientListener=
}
