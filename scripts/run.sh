#!/usr/bin/env bash
# Runs what the system can do so far on its built-in defaults: one line through
# the log client to the console and to today's daily log file (build/Logs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target halvex-log-line
export HALVEX_REGISTRY_DIR="${HALVEX_REGISTRY_DIR:-$PWD/build/registry}"
build/bin/halvex-log-line "$@"
