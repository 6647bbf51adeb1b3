#!/usr/bin/env bash
# Writes the master codec list's output video type names into the job-file
# page (HalvexEngine/job-files.md) through the built engine tests; their
# suite JobFilesPage fails whenever the page and the list differ.
#   bash scripts/job-output-names.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
HALVEX_JOB_PAGE_OUT="$PWD/HalvexEngine/job-files.md" \
  "$build/bin/HalvexEngine_tests" --gtest_filter='JobFilesPage.*' >/dev/null
echo "HalvexEngine/job-files.md: output names written"
