#!/usr/bin/env bash
# Runs what the system can do so far on its built-in defaults: the log service
# on this host, and a log line from a program through the log client to it. The
# service writes the day's log file, shown at the end.
#
# Settings stay inside build/: the registry store (HALVEX_REGISTRY_DIR), the log
# folder (HALVEX_LOG_DIR) and the run-time folder (HALVEX_RUN_DIR). The log
# service listens on 127.0.0.1:514 as root, else on 5514 (HALVEX_LOG_SERVICE_PORT).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target TolvernLogService halvex-log-line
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
