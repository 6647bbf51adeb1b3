#!/usr/bin/env bash
# A cluster of MEMBERS sync services (3 or 5), each on a "host" of its own (a
# network namespace with its own host name, address, settings hive, log
# folder and named events, joined to the others by a bridge in a namespace
# of its own), all at instance 5 and started at once, with the tests' stand-in
# control server as HalvexSrvr and their delays scaled by
# HALVEX_DELAY_SCALE (default 0.1):
#  1. they settle on one primary before any control server starts, and every
#     backup copies its database;
#  2. for OBSERVE seconds of the services' own time (default 120, so 12 s at
#     0.1) every member's "/primary" names that one primary, only it says
#     "is me", and exactly one control server runs;
#  3. TRIALS times (default 10): the python3 peer, as the control server,
#     streams numbered writes, single statements and transactions of three,
#     at up to 200 requests a second to the primary, which is killed with
#     SIGKILL at a random moment; within the take-over time every member
#     answers 104 with one new primary, which holds every acknowledged write,
#     each once and in order; the old primary, started again, rejoins as a
#     backup, and then every member's file holds the same rows (the sqlite3
#     shell reads them all).
#
#   bash scripts/sync-cluster-netns.sh [MEMBERS [TRIALS [OBSERVE [BUILD_BIN]]]]
#
# Needs root (network namespaces, /etc/netns), ip, unshare, sqlite3, curl
# and python3; exits with 77 (skipped) without them. Leaves nothing behind.
set -euo pipefail
cd "$(dirname "$0")/.."
members=${1:-3}
trials=${2:-10}
observe=${3:-120}
bin="$(realpath "${4:-build/bin}")"
scale=${HALVEX_DELAY_SCALE:-0.1}

skip() { echo "sync-cluster: skipped: $*" >&2; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root"
for tool in ip unshare sqlite3 curl python3; do
  command -v "$tool" >/dev/null || skip "$tool missing"
done
for file in HalvexSync sync_control_standin catalogue.sql tnCOM_peer.py; do
  [ -e "$bin/$file" ] || { echo "sync-cluster: $bin/$file missing (build the tests first)" >&2; exit 2; }
done

instance=5
peerPort=$((60778 + 16 * instance))
databasePort=$((60777 + 16 * instance))
clientPort=$((60779 + 16 * instance))
httpPort=$((60783 + 16 * instance))
subnet="10.214.$((RANDOM % 250 + 1))"
work="$(mktemp -d /tmp/halvex-cluster.XXXXXX)"
tag="hxc$$"
hosts=()
declare -A pid=()
for ((i = 1; i <= members; i++)); do hosts+=("$i"); done
ns() { echo "${tag}n$1"; }
name() { echo "halvex$1"; }
switch="${tag}sw"
# Seconds of the services' own time as wall seconds here.
scaled() { awk -v s="$1" -v k="$scale" 'BEGIN { v = s * k; printf "%d", (v < 1 ? 1 : v + 0.999) }'; }
writer=

cleanup() {
  set +e
  [ -n "$writer" ] && kill -9 "$writer" 2>/dev/null
  for p in "${pid[@]}"; do kill -9 "$p" 2>/dev/null; done
  for h in "${hosts[@]}"; do
    ip netns del "$(ns "$h")" 2>/dev/null
    rm -rf "/etc/netns/$(ns "$h")"
  done
  ip netns del "$switch" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$switch" || skip "network namespaces not permitted"
ip -n "$switch" link add br0 type bridge
ip -n "$switch" link set br0 up
{
  echo "127.0.0.1 localhost"
  for h in "${hosts[@]}"; do echo "$subnet.$h $(name "$h")"; done
} >"$work/hosts"
for h in "${hosts[@]}"; do
  ip netns add "$(ns "$h")"
  ip link add "${tag}h$h" type veth peer name "${tag}s$h"
  ip link set "${tag}h$h" netns "$(ns "$h")"
  ip link set "${tag}s$h" netns "$switch"
  ip -n "$switch" link set "${tag}s$h" master br0 up
  ip -n "$(ns "$h")" addr add "$subnet.$h/24" dev "${tag}h$h"
  ip -n "$(ns "$h")" link set "${tag}h$h" up
  ip -n "$(ns "$h")" link set lo up
  # ip netns exec mounts this over /etc/hosts inside the namespace.
  mkdir -p "/etc/netns/$(ns "$h")"
  cp "$work/hosts" "/etc/netns/$(ns "$h")/hosts"
  # A program folder per host: the database goes to Database beside it.
  mkdir -p "$work/$h/bin" "$work/$h/registry" "$work/$h/logs"
  ln "$bin/HalvexSync" "$work/$h/bin/HalvexSync" 2>/dev/null || cp "$bin/HalvexSync" "$work/$h/bin/"
  for f in "$bin"/*.so "$bin/HalvexJobGuard"; do ln -s "$f" "$work/$h/bin/"; done
  ln -s "$bin/sync_control_standin" "$work/$h/bin/HalvexSrvr"
done
catalogue() { echo "$work/$1/Database/Instance$instance/Halvex.db"; }
list=""
for h in "${hosts[@]}"; do list+="${list:+, }('$(name "$h"):$peerPort')"; done
for h in "${hosts[@]}"; do
  mkdir -p "$(dirname "$(catalogue "$h")")"
  sqlite3 -batch "$(catalogue "$h")" ".read $bin/catalogue.sql" >/dev/null
  sqlite3 -batch "$(catalogue "$h")" "INSERT INTO tSyncServers (Server) VALUES $list;"
done
# All written at one moment: their names alone settle who is primary.
for h in "${hosts[@]}"; do touch -d '1 hour ago' "$(catalogue "$h")"; done

inside() { local h=$1; shift; ip netns exec "$(ns "$h")" "$@"; }
fail() {
  echo "sync-cluster: FAILED ($members members): $*" >&2
  for h in "${hosts[@]}"; do echo "--- $(name "$h")"; grep -v '     debug ' "$work/$h/sync.log" | tail -n 25; done >&2
  exit 1
}
start() {
  local h=$1
  # The shell writes its pid, then becomes HalvexSync: that pid is the
  # service's (ip netns exec may run its command as a child of its own).
  [ -f "$work/$h/sync.log" ] && mv "$work/$h/sync.log" "$work/$h/sync-$(date +%s%N).log"
  inside "$h" unshare --uts sh -c 'echo $$ >"$0.pid.tmp" && mv "$0.pid.tmp" "$0.pid" && hostname "$1" && shift 2 &&
    exec env "$@"' "$work/$h/sync" "$(name "$h")" - \
    HALVEX_REGISTRY_DIR="$work/$h/registry" HALVEX_LOG_DIR="$work/$h/logs" HALVEX_OBJECT_NAMESPACE="$tag$h" \
    HALVEX_DELAY_SCALE="$scale" HALVEX_STANDIN_LOG="$work/$h/standin.log" \
    "$work/$h/bin/HalvexSync" -notservice -nologservice -nologconsole -loglevel 7 \
    -logfile "$work/$h/sync.log" -instance "$instance" >"$work/$h/console.txt" 2>&1 &
  local until=$((SECONDS + 20))
  until [ -s "$work/$h/sync.pid" ]; do
    [ $SECONDS -lt $until ] || fail "$(name "$h") did not start"
    sleep 0.05
  done
  pid[$h]=$(cat "$work/$h/sync.pid")
  rm -f "$work/$h/sync.pid"
}
live() { for h in "${!pid[@]}"; do echo "$h"; done | sort -n; }
primaryAnswer() { inside "$1" curl -s --max-time 5 "http://127.0.0.1:$httpPort/primary" || true; }
isPrimary() { primaryAnswer "$1" | grep -q '"is me":true'; }
# The primary's name as 104 answers it on the member, without its port.
answer104() {
  printf 'request 104\nquit\n' | inside "$1" python3 "$bin/tnCOM_peer.py" sync-client 0x8000 "$clientPort" 2>/dev/null |
    sed -n 's/^VALUES 105 \([^:|]*\).*|0$/\1/p'
}
waitFor() {  # waitFor SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}
# The one member that says it is primary; nothing when none or several do.
thePrimary() {
  local found=()
  for h in $(live); do isPrimary "$h" && found+=("$h"); done
  [ ${#found[@]} = 1 ] && echo "${found[0]}"
  return 0
}
onePrimary() { [ -n "$(thePrimary)" ]; }
# Every live member answers 104 with the member given.
allAnswer() {
  local h
  for h in $(live); do [ "$(answer104 "$h")" = "$(name "$1")" ] || return 1; done
}
# The backup's database is a current copy of the primary's: the last word of
# its log on its copies is the primary's copy having arrived.
current() {
  local last
  last=$(grep -E 'New database retrieved from|Retrieving new database|copied again|copy again|needs a new copy|Error during transfer' \
    "$work/$1/sync.log" 2>/dev/null | tail -n 1)
  [[ "$last" == *"New database retrieved from \"$(name "$2"):"* ]]
}
allCurrent() {
  local h
  for h in $(live); do [ "$h" = "$1" ] || current "$h" "$1" || return 1; done
}
# Control servers running: stand-ins started and not yet ended.
controlServers() {
  local n=0 p
  for p in $(cat "$work"/*/standin.log 2>/dev/null | sed -n 's/^START //p'); do
    if kill -0 "$p" 2>/dev/null && ! grep -q '^State:.*zombie' "/proc/$p/status" 2>/dev/null; then n=$((n + 1)); fi
  done
  echo "$n"
}
starts() { cat "$work"/*/standin.log 2>/dev/null | grep -c '^START ' || true; }
rows() { sqlite3 -batch -cmd ".timeout 5000" "$(catalogue "$1")" "SELECT name FROM tWorkstations ORDER BY WorkstationID"; }

# 1. All at once: one primary, and no control server but its.
for h in "${hosts[@]}"; do start "$h"; done
waitFor 60 onePrimary || fail "no single primary elected"
primary=$(thePrimary)
waitFor 60 allCurrent "$primary" || fail "the backups did not all copy the primary's database"
waitFor 30 allAnswer "$primary" || fail "the members name different primaries"
[ "$(starts)" = 1 ] || fail "$(starts) control servers were started while the members settled"
echo "sync-cluster: $members members settled on $(name "$primary"), every backup holds its copy"

# 2. Nothing happens for a while: one primary at every look, one control server.
samples=0
until=$((SECONDS + $(scaled "$observe")))
while [ $SECONDS -lt $until ]; do
  for h in $(live); do
    answer=$(primaryAnswer "$h")
    [[ "$answer" == *"\"host\":\"$(name "$primary")\""* ]] || fail "$(name "$h") named another primary: $answer"
    if [ "$h" = "$primary" ]; then
      [[ "$answer" == *'"is me":true'* ]] || fail "the primary stopped saying so: $answer"
    else
      [[ "$answer" == *'"is me":false'* ]] || fail "backup $(name "$h") says it is primary: $answer"
    fi
  done
  [ "$(controlServers)" = 1 ] || fail "$(controlServers) control servers run"
  samples=$((samples + 1))
done
[ "$(starts)" = 1 ] || fail "a control server was started again while nothing happened"
echo "sync-cluster: ${observe} s (scaled to $(scaled "$observe") s): one primary at all $samples looks at every member"

# 3. The primary killed mid-stream, again and again.
lostTotal=0
for ((trial = 1; trial <= trials; trial++)); do
  acks="$work/acks$trial.txt"
  rm -f "$work/writer.in"
  mkfifo "$work/writer.in"
  inside "$primary" python3 "$bin/tnCOM_peer.py" sync-client 0x6000 "$databasePort" <"$work/writer.in" >"$acks" 2>&1 &
  writer=$!
  exec 3>"$work/writer.in"
  echo "stream 1000000 \"INSERT INTO tWorkstations (name) VALUES ('t${trial}w{n}')\" 200 3" >&3
  wanted=$((40 + RANDOM % 200))
  acked() { [ "$(grep -c '^ACK [0-9]* 0$' "$acks")" -ge "$1" ]; }
  waitFor 60 acked "$wanted" || fail "trial $trial: the primary took no writes ($(tail -n 2 "$acks"))"
  kill -9 "${pid[$primary]}"
  killedAt=$SECONDS
  old=$primary
  unset "pid[$old]"
  waitFor 20 grep -q '^CLOSED' "$acks" || fail "trial $trial: the writer's stream did not end with the primary"
  exec 3>&-
  wait "$writer" 2>/dev/null || true
  writer=
  waitFor 120 onePrimary || fail "trial $trial: no backup took over"
  primary=$(thePrimary)
  waitFor 60 allAnswer "$primary" || fail "trial $trial: the members name different primaries"
  tookOver=$((SECONDS - killedAt))
  # Every acknowledged write, each once and in the order it ran.
  acknowledged=$(grep '^ACK [0-9]* 0$' "$acks" | awk '{print $2}' | sort -n)
  found=$(rows "$primary" | sed -n "s/^t${trial}w//p")
  [ "$(echo "$found" | sort -n | uniq -d)" = "" ] || fail "trial $trial: a write is there twice"
  [ "$(echo "$found" | sort -n)" = "$found" ] || fail "trial $trial: the writes are out of order"
  missing=$(comm -23 <(echo "$acknowledged") <(echo "$found" | sort -n) | grep -c . || true)
  lostTotal=$((lostTotal + missing))
  [ "$missing" = 0 ] || fail "trial $trial: $missing acknowledged writes lost on $(name "$primary")"
  # The old primary rejoins as a backup; every member then holds the same rows.
  start "$old"
  waitFor 60 current "$old" "$primary" || fail "trial $trial: the old primary did not copy the new one's database"
  waitFor 60 allCurrent "$primary" || fail "trial $trial: the backups did not all copy the new primary's database"
  isPrimary "$primary" && ! isPrimary "$old" || fail "trial $trial: the old primary took the role back"
  reference=$(rows "$primary")
  for h in $(live); do [ "$(rows "$h")" = "$reference" ] || fail "trial $trial: $(name "$h") holds other rows"; done
  echo "sync-cluster: trial $trial: $(echo "$acknowledged" | wc -l) writes acknowledged, all on" \
    "$(name "$primary") (took over in ${tookOver} s), $(name "$old") back as a backup, $(echo "$reference" | wc -l) rows everywhere"
done
[ "$(controlServers)" = 1 ] || fail "$(controlServers) control servers run at the end"
for h in $(live); do kill -TERM "${pid[$h]}"; done
ended() { for h in $(live); do ! kill -0 "${pid[$h]}" 2>/dev/null || return 1; done; }
waitFor 30 ended || fail "the services did not end at SIGTERM"
pid=()
echo "sync-cluster: OK: $members members, $trials kills, $lostTotal acknowledged writes lost"
