#!/usr/bin/env bash
# Runs the movie read benchmark through run.sh (see README.md). Without a file
# it first makes a DNxHD movie of about 310 MB with ffmpeg in a temporary folder.
#   bash bench/mov-read.sh [--runs N] [FILE.mov]
set -euo pipefail
cd "$(dirname "$0")/.."
args=("$@")
if [ "${#args[@]}" -eq 0 ] || [[ "${args[-1]}" == -* ]] || [[ "${args[-1]}" =~ ^[0-9]+$ ]]; then
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  ffmpeg -v error -f lavfi -i "testsrc=size=1920x1080:rate=25" -t 20.5 -c:v dnxhd -b:v 120M -pix_fmt yuv422p \
    "$folder/dnxhd.mov"
  args+=("$folder/dnxhd.mov")
fi
HALVEX_BENCH=movReadBench bash bench/run.sh "${args[@]}"
