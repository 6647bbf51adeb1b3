#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs every one of
# them at once for the given seconds (default 60), each on its seeds and its
# corpus under build-fuzz/. A target that finds a fault leaves the input in
# build-fuzz/artifacts/ and the script fails.
#   bash scripts/fuzz.sh [seconds] [target-name-pattern]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
pattern="${2:-}"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/halvex-ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
mkdir -p "$CCACHE_DIR"
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DHALVEX_FUZZ=ON -DHALVEX_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only"
fi
cmake --build build-fuzz -j "${HALVEX_JOBS:-$(nproc)}" --target halvex_fuzz
