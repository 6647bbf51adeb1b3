#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers into build-bench/ and
# runs the movie read benchmark (see README.md). Without a file it first makes
# a DNxHD movie of about 310 MB with ffmpeg in a temporary folder.
#   bash bench/mov-read.sh [--runs N] [FILE.mov]
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/halvex-ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
build="${HALVEX_BENCH_DIR:-build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DHALVEX_SANITIZE=OFF -DHALVEX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "${HALVEX_JOBS:-$(nproc)}" --target movReadBench >/dev/null
args=("$@")
if [ "${#args[@]}" -eq 0 ] || [[ "${args[-1]}" == -* ]] || [[ "${args[-1]}" =~ ^[0-9]+$ ]]; then
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  ffmpeg -v error -f lavfi -i "testsrc=size=1920x1080:rate=25" -t 20.5 -c:v dnxhd -b:v 120M -pix_fmt yuv422p \
    "$folder/dnxhd.mov"
  args+=("$folder/dnxhd.mov")
fi
"$build/bin/movReadBench" "${args[@]}"
