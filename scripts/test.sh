#!/usr/bin/env bash
# Builds and runs every test. Extra arguments go to ctest (for example -L slow).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build
ctest --output-on-failure -j "${HALVEX_JOBS:-$(nproc)}" --timeout 1800 "$@"
