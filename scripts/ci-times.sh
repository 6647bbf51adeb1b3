#!/usr/bin/env bash
# Where the time of the last build and test run went: the build's summed job
# time (about its CPU time when no more jobs ran than cores) and wall time, the
# slowest build steps, the sources the compiler cache missed (after .ci/run),
# and the slowest tests of the last ctest run.
#
#   bash scripts/ci-times.sh [BUILD_DIR] [COUNT]     (defaults: build, 15)
#
# To measure a cold CI build on 2 cores, from a fresh clone, with empty
# compiler and fixture caches:
#   CCACHE_DIR=$(mktemp -d) HALVEX_FIXTURE_CACHE=$(mktemp -d) HALVEX_JOBS=2 taskset -c 0,1 bash .ci/run
# and a warm one: the same again in another fresh clone with the same folders.
# .ci/run prints each step's wall and CPU time; on a shared machine the CPU
# time over the cores is what a machine of its own would take.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
count="${2:-15}"

if [ -f "$build/.ninja_log" ]; then
  # Ninja appends every step of every build; a step that ends earlier than the
  # one before it opens a new build. Only the last build counts.
  awk -v count="$count" '
    /^#/ { next }
    {
      if (n > 0 && $2 < lastEnd) { n = 0; delete dur; delete out }
      lastEnd = $2
      dur[n] = $2 - $1; out[n] = $4; start[n] = $1; n++
    }
    END {
      if (n == 0) { print "build: no steps in the last build"; exit }
      first = start[0]; last = 0; total = 0; compiled = 0; compileTime = 0; linked = 0; linkTime = 0
      for (i = 0; i < n; i++) {
        total += dur[i]
        if (start[i] < first) first = start[i]
        if (start[i] + dur[i] > last) last = start[i] + dur[i]
        if (out[i] ~ /\.o$|\.gch$|\.pch$/) { compiled++; compileTime += dur[i] }
        else if (out[i] ~ /^(bin|lib)\//) { linked++; linkTime += dur[i] }
      }
      printf "build: %d steps, %.1f s summed job time (%d compilations %.1f s, %d links %.1f s), %.1f s wall\n",
        n, total / 1000, compiled, compileTime / 1000, linked, linkTime / 1000, (last - first) / 1000
      printf "slowest build steps:\n"
      for (k = 0; k < count && k < n; k++) {
        best = -1
        for (i = 0; i < n; i++) if (!(i in shown) && (best < 0 || dur[i] > dur[best])) best = i
        shown[best] = 1
        printf "  %7.1f s  %s\n", dur[best] / 1000, out[best]
      }
    }' "$build/.ninja_log"
else
  echo "build: no $build/.ninja_log"
fi

# The compiler cache's result for each compile of the run (.ci/run sets
# CCACHE_STATSLOG): each record is "# SOURCE" and the results' lines.
stats="$build/ccache-stats.log"
if [ -f "$stats" ]; then
  awk -v count="$count" '
    /^# / { source = substr($0, 3); next }
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits++ }
    $1 == "cache_miss" { misses++; if (misses <= count) missed[misses] = source }
    END {
      printf "compiler cache: %d hits, %d misses\n", hits, misses
      for (i = 1; i <= misses && i <= count; i++) print "  missed: " missed[i]
    }' "$stats"
fi

log="$build/Testing/Temporary/LastTest.log"
if [ -f "$log" ]; then
  # Each test's record names it ("N/M Test: NAME") and ends with its time
  # ("Test time =   1.23 sec").
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
    /^Test time = / { if (name != "") { printf "%s\t%s\n", $4, name; name = "" } }
  ' "$log" | sort -rn -k1,1 | awk -F'\t' -v count="$count" '
    { total += $1; n++; if (n <= count) lines[n] = sprintf("  %7.2f s  %s", $1, $2) }
    END {
      printf "tests: %d run, %.1f s summed test time\n", n, total
      print "slowest tests:"
      for (i = 1; i <= count && i <= n; i++) print lines[i]
    }'
else
  echo "tests: no $log"
fi
