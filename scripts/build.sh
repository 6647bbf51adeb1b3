#!/usr/bin/env bash
# Configures and builds into build/ (the test build: AddressSanitizer and
# UndefinedBehaviorSanitizer on). Extra arguments go to the build tool;
# HALVEX_JOBS limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DHALVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "${HALVEX_JOBS:-$(nproc)}" "$@"
