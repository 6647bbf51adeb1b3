#!/usr/bin/env bash
# Configures and builds into build/ (the test build: AddressSanitizer and
# UndefinedBehaviorSanitizer on). Extra arguments go to the build tool;
# HALVEX_JOBS limits the parallel jobs. HALVEX_BUILD_DIR and HALVEX_SANITIZE
# choose another build folder and its sanitizers (scripts/tsan.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/ccache-env.sh
source scripts/ccache-env.sh
build="${HALVEX_BUILD_DIR:-build}"
# -Og with line tables: sanitizer reports keep their lines, and the build takes
# about half the time of a full optimised build with debug information (a
# tenth less than at -O1, with the tests as fast).
# Warnings are errors (HALVEX_WERROR=OFF shows them only); a compile that
# warns is then never cached, so a cached object never hides a warning.
settings=(-G Ninja -DHALVEX_SANITIZE="${HALVEX_SANITIZE:-ON}" -DCMAKE_BUILD_TYPE=Debug
  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1" -DHALVEX_WERROR="${HALVEX_WERROR:-ON}")
# A build folder configured with other settings is configured again.
stamp="$build/halvex-settings.txt"
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${settings[*]}" ]; then
  cmake -S . -B "$build" "${settings[@]}"
  printf '%s' "${settings[*]}" > "$stamp"
fi
cmake --build "$build" -j "${HALVEX_JOBS:-$(nproc)}" "$@"
