#!/usr/bin/env bash
# Two sync services on two "hosts" (two network namespaces joined by a veth
# pair, each with its own host name, address, settings hive, log folder and
# named events), both at instance 5 as a real cluster runs them: one is
# elected primary and the other copies its database; the python3 peer, as
# the control server's database-write client, streams numbered inserts to the
# primary, which is killed with SIGKILL mid-stream; the backup takes over
# holding every write the primary acknowledged; the old primary, started
# again, becomes its backup and copies. Then the link between the hosts is
# cut while the primary takes writes: each side is primary on its own; once
# the link is back, the side whose database is the older steps down and
# copies the other's within 10 s (what it wrote alone is lost, as the
# README says). Each host runs HalvexSync from a folder of its own with the
# tests' stand-in control server as HalvexSrvr.
#
#   bash scripts/sync-netns.sh [BUILD_BIN]      (default build/bin)
#
# Needs root (network namespaces, /etc/netns), ip, unshare, sqlite3, curl
# and python3; exits with 77 (skipped) without them. Leaves nothing behind.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/bin}")"

skip() { echo "sync-netns: skipped: $*" >&2; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root"
for tool in ip unshare sqlite3 curl python3; do
  command -v "$tool" >/dev/null || skip "$tool missing"
done
for file in HalvexSync sync_control_standin catalogue.sql tnCOM_peer.py; do
  [ -e "$bin/$file" ] || { echo "sync-netns: $bin/$file missing (build the tests first)" >&2; exit 2; }
done

instance=5
peerPort=$((60778 + 16 * instance))
databasePort=$((60777 + 16 * instance))
httpPort=$((60783 + 16 * instance))
subnet="10.213.$((RANDOM % 250 + 1))"
work="$(mktemp -d /tmp/halvex-netns.XXXXXX)"
tag="hxs$$"
declare -A ns=([a]="${tag}a" [b]="${tag}b") address=([a]="$subnet.1" [b]="$subnet.2") \
  name=([a]="halvexa" [b]="halvexb") pid=()

writer=
cleanup() {
  set +e
  [ -n "$writer" ] && kill -9 "$writer" 2>/dev/null
  for p in "${pid[@]}"; do kill -9 "$p" 2>/dev/null; done
  for h in a b; do
    ip netns del "${ns[$h]}" 2>/dev/null
    rm -rf "/etc/netns/${ns[$h]}"
  done
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "${ns[a]}" || skip "network namespaces not permitted"
ip netns add "${ns[b]}"
ip link add "${tag}va" type veth peer name "${tag}vb"
for h in a b; do
  ip link set "${tag}v$h" netns "${ns[$h]}"
  ip -n "${ns[$h]}" addr add "${address[$h]}/24" dev "${tag}v$h"
  ip -n "${ns[$h]}" link set "${tag}v$h" up
  ip -n "${ns[$h]}" link set lo up
  # ip netns exec mounts this over /etc/hosts inside the namespace.
  mkdir -p "/etc/netns/${ns[$h]}"
  printf '127.0.0.1 localhost\n%s %s\n%s %s\n' "${address[a]}" "${name[a]}" "${address[b]}" "${name[b]}" \
    >"/etc/netns/${ns[$h]}/hosts"
  # A program folder per host: the database goes to Database beside it.
  mkdir -p "$work/$h/bin" "$work/$h/registry" "$work/$h/logs"
  ln "$bin/HalvexSync" "$work/$h/bin/HalvexSync" 2>/dev/null || cp "$bin/HalvexSync" "$work/$h/bin/"
  for f in "$bin"/*.so "$bin/HalvexJobGuard"; do ln -s "$f" "$work/$h/bin/"; done
  ln -s "$bin/sync_control_standin" "$work/$h/bin/HalvexSrvr"
  catalogue="$work/$h/Database/Instance$instance/Halvex.db"
  mkdir -p "$(dirname "$catalogue")"
  sqlite3 -batch "$catalogue" ".read $bin/catalogue.sql" "PRAGMA journal_mode=WAL;" \
    "INSERT INTO tVersion VALUES (3, 31);" >/dev/null
  sqlite3 -batch "$catalogue" "INSERT INTO tSyncServers (Server) VALUES ('${name[a]}:$peerPort'), ('${name[b]}:$peerPort');
                               INSERT INTO tWorkstations (name) VALUES ('row of $h');"
done
# The first host's database is the later: it is elected primary.
touch -d '1 hour ago' "$work/b/Database/Instance$instance/Halvex.db"

inside() { local h=$1; shift; ip netns exec "${ns[$h]}" "$@"; }
fail() {
  echo "sync-netns: FAILED: $*" >&2
  for h in a b; do echo "--- $h"; grep -v '     debug ' "$work/$h/sync.log" | tail -n 20; done >&2
  exit 1
}
start() {
  local h=$1
  # The shell writes its pid, then becomes HalvexSync: that pid is the
  # service's (ip netns exec may run its command as a child of its own).
  rm -f "$work/$h/pid"
  inside "$h" unshare --uts sh -c 'echo $$ >"$0.pid.tmp" && mv "$0.pid.tmp" "$0.pid" && hostname "$1" && shift 2 &&
    exec env "$@"' "$work/$h/sync" "${name[$h]}" - \
    HALVEX_REGISTRY_DIR="$work/$h/registry" HALVEX_LOG_DIR="$work/$h/logs" HALVEX_OBJECT_NAMESPACE="$tag$h" \
    HALVEX_DELAY_SCALE=0.05 HALVEX_STANDIN_LOG="$work/$h/standin.log" \
    "$work/$h/bin/HalvexSync" -notservice -nologservice -nologconsole -loglevel 7 \
    -logfile "$work/$h/sync.log" -instance "$instance" >"$work/$h/console.txt" 2>&1 &
  local until=$((SECONDS + 10))
  until [ -s "$work/$h/sync.pid" ]; do
    [ $SECONDS -lt $until ] || fail "${name[$h]} did not start"
    sleep 0.05
  done
  pid[$h]=$(cat "$work/$h/sync.pid")
  rm -f "$work/$h/sync.pid"
}
primaryAnswer() { inside "$1" curl -s --max-time 5 "http://127.0.0.1:$httpPort/primary" || true; }
isPrimary() { primaryAnswer "$1" | grep -q '"is me":true'; }
waitFor() {  # waitFor SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}
logged() { grep -q -- "$2" "$work/$1/sync.log" 2>/dev/null; }
rows() { sqlite3 -batch "$work/$1/Database/Instance$instance/Halvex.db" "SELECT name FROM tWorkstations ORDER BY name"; }

start a
start b
waitFor 30 isPrimary a || waitFor 1 isPrimary b || fail "no primary elected"
if isPrimary a; then primary=a; backup=b; else primary=b; backup=a; fi
echo "primary: ${name[$primary]} ($(primaryAnswer $primary))"
waitFor 30 logged $backup "New database retrieved from" || fail "the backup copied nothing"
[ "$(sqlite3 -batch "$work/$backup/Database/Instance$instance/Halvex.db" 'PRAGMA integrity_check')" = ok ] ||
  fail "the backup's copy fails its check"
[ "$(rows $backup)" = "$(rows $primary)" ] || fail "the backup's copy differs from the primary's database"
echo "backup ${name[$backup]} holds the primary's rows: $(rows $backup | tr '\n' ' ')"

# The control server's writes, until the primary dies.
acks="$work/acks.txt"
mkfifo "$work/writer.in"
inside $primary python3 "$bin/tnCOM_peer.py" sync-client 0x6000 "$databasePort" <"$work/writer.in" >"$acks" 2>&1 &
writer=$!
exec 3>"$work/writer.in"
echo "stream 1000000 \"INSERT INTO tWorkstations (name) VALUES ('write{n}')\"" >&3
acked() { [ "$(grep -c '^ACK [0-9]* 0$' "$acks")" -ge "$1" ]; }
waitFor 30 acked 200 || fail "the primary took no writes"
kill -9 "${pid[$primary]}"
streamEnded() { grep -q '^CLOSED' "$acks"; }
waitFor 10 streamEnded || fail "the writer's stream did not end with the primary"
exec 3>&-
wait "$writer" 2>/dev/null || true
writer=

waitFor 30 isPrimary $backup || fail "the backup did not take over"
echo "${name[$backup]} took over: $(primaryAnswer $backup)"
acknowledged=$(grep '^ACK [0-9]* 0$' "$acks" | awk '{print "write" $2}' | sort)
found=$(rows $backup)
missing=$(comm -23 <(echo "$acknowledged") <(echo "$found" | sort))
echo "writes acknowledged by the primary: $(echo "$acknowledged" | wc -l)," \
  "found on the backup that took over: $(( $(echo "$acknowledged" | wc -l) - $(echo -n "$missing" | grep -c . || true) ))" \
  "(rows written there: $(echo "$found" | grep -c '^write'))"
[ -z "$missing" ] || fail "acknowledged writes lost: $missing"

# The old primary, started again, copies the new primary's database.
mv "$work/$primary/sync.log" "$work/$primary/sync-before.log"
start $primary
waitFor 30 logged $primary "New database retrieved from" || fail "the old primary copied nothing"
isPrimary $backup || fail "the new primary lost its role"
[ "$(rows $primary)" = "$(rows $backup)" ] || fail "the old primary's copy differs"
echo "${name[$primary]} is a backup again, with the new primary's $(rows $primary | wc -l) rows"

# A partition: the primary goes on taking writes, the other side takes the
# role too; healed, the side that wrote nothing steps down and copies.
writing=$backup
quiet=$primary
acks="$work/acks-partition.txt"
rm -f "$work/writer.in"
mkfifo "$work/writer.in"
inside $writing python3 "$bin/tnCOM_peer.py" sync-client 0x6000 "$databasePort" <"$work/writer.in" >"$acks" 2>&1 &
writer=$!
exec 3>"$work/writer.in"
echo "stream 1000000 \"INSERT INTO tWorkstations (name) VALUES ('split{n}')\" 100 3" >&3
waitFor 30 acked 50 || fail "the primary took no writes before the partition"
ip -n "${ns[a]}" link set "${tag}va" down
waitFor 60 isPrimary $quiet || fail "the side cut off did not take the role"
isPrimary $writing || fail "the side that writes lost its role during the partition"
echo "partition: both ${name[a]} and ${name[b]} are primary"
waitFor 30 acked 100 || fail "the primary took no writes during the partition"
copiesBefore=$(grep -c "New database retrieved from" "$work/$quiet/sync.log" || true)
healedAt=$SECONDS
ip -n "${ns[a]}" link set "${tag}va" up
copied() { [ "$(grep -c "New database retrieved from" "$work/$quiet/sync.log" || true)" -gt "$copiesBefore" ]; }
waitFor 10 copied || fail "the side that steps down did not copy within 10 s of the partition's end"
echo "healed: ${name[$quiet]} stepped down and copied within $((SECONDS - healedAt)) s"
isPrimary $writing && ! isPrimary $quiet || fail "the two sides did not settle on the one that wrote"
kill "$writer"
exec 3>&-
wait "$writer" 2>/dev/null || true
writer=
waitFor 10 eval '[ "$(rows $quiet)" = "$(rows $writing)" ]' || fail "the side that stepped down holds other rows"
for h in a b; do kill -TERM "${pid[$h]}"; done
ended() { ! kill -0 "${pid[a]}" 2>/dev/null && ! kill -0 "${pid[b]}" 2>/dev/null; }
waitFor 20 ended || fail "the services did not end at SIGTERM"
pid=()
echo "sync-netns: OK"
