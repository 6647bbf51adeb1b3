#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs every one of
# them at once for the given seconds (default 60), each on its seeds and on its
# own corpus, which grows from run to run in build-fuzz/corpus/. A target that
# finds a fault leaves the input in build-fuzz/artifacts/, its log in
# build-fuzz/logs/, and the script fails.
#   bash scripts/fuzz.sh [seconds] [part of target names]
#   bash scripts/fuzz.sh --build-only      (the targets and their seeds only)
# HALVEX_FUZZ_OPTIMIZATION sets the targets' optimisation (default -O1, for
# long runs: more inputs a second). A short run gains little from it and its
# build compiles in about a fifth less time at -O0, so CI passes -O0.
set -euo pipefail
cd "$(dirname "$0")/.."
buildOnly=0
if [ "${1:-}" = --build-only ]; then
  buildOnly=1
  shift
fi
seconds="${1:-60}"
only="${2:-}"
optimization="${HALVEX_FUZZ_OPTIMIZATION:--O1}"

# The compiler cache of scripts/build.sh, shared by every clone on the machine.
# shellcheck source=scripts/ccache-env.sh
source scripts/ccache-env.sh
# No precompiled headers here: clang names them by absolute paths in the
# compile commands and inside the header, so with them no compile of a fresh
# clone would hit the compiler cache. (A folder configured with them is
# configured again, as is one configured with other settings.)
settings=(-G Ninja -DHALVEX_FUZZ=ON -DHALVEX_TESTS=OFF -DHALVEX_PCH=OFF -DCMAKE_BUILD_TYPE=Debug
  -DCMAKE_CXX_FLAGS_DEBUG="$optimization -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="$optimization -gline-tables-only")
stamp=build-fuzz/halvex-settings.txt
if [ ! -f build-fuzz/build.ninja ] || [ "$(cat "$stamp" 2>/dev/null)" != "${settings[*]}" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz "${settings[@]}"
  printf '%s' "${settings[*]}" >"$stamp"
fi
# Only the targets and the libraries they link.
cmake --build build-fuzz -j "${HALVEX_JOBS:-$(nproc)}" --target halvex_fuzz

# Seeds: small texts and ffmpeg-made media for every target, made by the
# components' fuzz/seeds.sh once per machine and ffmpeg version in the
# fixture cache (the scripts are its key) and copied from there.
seeds=build-fuzz/seeds
rm -rf "$seeds"
python3 scripts/fixture-cache.py "$seeds" scripts/fuzz-seeds.sh */fuzz/seeds.sh */*/fuzz/seeds.sh -- \
  bash scripts/fuzz-seeds.sh
if ((buildOnly)); then
  exit 0
fi

# Nothing a target does may reach this user's settings or log files.
export HALVEX_REGISTRY_DIR="$PWD/build-fuzz/registry"
export HALVEX_LOG_DIR="$PWD/build-fuzz/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
mkdir -p build-fuzz/corpus build-fuzz/artifacts build-fuzz/logs "$HALVEX_REGISTRY_DIR"

names=()
pids=()
for binary in build-fuzz/bin/*_fuzz; do
  name=$(basename "$binary")
  if [ -n "$only" ] && [[ "$name" != *"$only"* ]]; then continue; fi
  mkdir -p "build-fuzz/corpus/$name" "$seeds/$name"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="build-fuzz/artifacts/$name-")
  for dict in */fuzz/"$name".dict */*/fuzz/"$name".dict; do
    if [ -f "$dict" ]; then args+=(-dict="$dict"); fi
  done
  "$binary" "${args[@]}" "build-fuzz/corpus/$name" "$seeds/$name" >"build-fuzz/logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=("$!")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  log="build-fuzz/logs/$name.log"
  if wait "${pids[$i]}"; then
    echo "fuzz: $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1)"
  else
    echo "fuzz: $name FOUND A FAULT (build-fuzz/artifacts/$name-*):"
    grep -A30 -m1 -E '^==[0-9]+==|property does not hold|runtime error|ERROR: libFuzzer' "$log" | head -60
    failed=1
  fi
done
exit "$failed"
