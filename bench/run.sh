#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers into build-bench/ and
# runs the essence copy benchmark (or the one HALVEX_BENCH names) with the
# given arguments (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/halvex-ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
build="${HALVEX_BENCH_DIR:-build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DHALVEX_SANITIZE=OFF -DHALVEX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
fi
bench="${HALVEX_BENCH:-essenceCopyBench}"
cmake --build "$build" -j "${HALVEX_JOBS:-$(nproc)}" --target "$bench" >/dev/null
exec "$build/bin/$bench" "$@"
