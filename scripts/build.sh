#!/usr/bin/env bash
# Configures and builds into build/ (the test build: AddressSanitizer and
# UndefinedBehaviorSanitizer on). Extra arguments go to the build tool;
# HALVEX_JOBS limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
if [ ! -f build/build.ninja ]; then
  # -O1 with line tables: sanitizer reports keep their lines, and the build takes
  # about half the time of a full optimised build with debug information.
  cmake -S . -B build -G Ninja -DHALVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
fi
cmake --build build -j "${HALVEX_JOBS:-$(nproc)}" "$@"
