#!/usr/bin/env bash
# Builds test executables under ThreadSanitizer in build-tsan/ and runs their
# tests through ctest (a process per suite, as in the main test run); a race or
# a lock-order inversion fails the test it happens in. Arguments are test
# executables (default: the path, text and native-mapping tests, the HTTP
# servers, the control server's observer endpoint with its receiver, and the
# sync service's); extra ctest arguments go after "--"; HALVEX_JOBS limits the
# parallel jobs. The defaults include the sync service's tests: its peer
# manager, election and database copy run on many threads at once.
#   bash scripts/tsan.sh
#   bash scripts/tsan.sh tnUtils_tests -- -R Delay
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  targets+=("$1")
  shift
done
[ $# -gt 0 ] && shift
[ ${#targets[@]} -gt 0 ] || targets=(share_tests platform_filesystem_tests platform_http_tests serverObserver_tests sync_tests)
HALVEX_BUILD_DIR=build-tsan HALVEX_SANITIZE=thread bash scripts/build.sh --target "${targets[@]}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
labels="^($(IFS='|'; echo "${targets[*]}"))\$"
cd build-tsan
ctest --output-on-failure -j "${HALVEX_JOBS:-$(nproc)}" --timeout 600 -L "$labels" "$@"
