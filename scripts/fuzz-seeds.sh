#!/usr/bin/env bash
# Makes the fuzz targets' seeds into the given folder, one folder per target:
# every component's fuzz/seeds.sh is sourced with these helpers and writes
# small texts and ffmpeg-made media (into $media) for its targets. Run from
# scripts/fuzz.sh through the fixture cache.
#   bash scripts/fuzz-seeds.sh OUTPUT_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
seeds="${1:?usage: fuzz-seeds.sh OUTPUT_FOLDER}"
media="$seeds/media"
mkdir -p "$media"
seed() { mkdir -p "$seeds/$1" && cat >"$seeds/$1/$2"; }  # seed TARGET NAME < bytes
byte() { printf "\\x$(printf %02x "$1")"; }              # a target's selector byte
for script in */fuzz/seeds.sh */*/fuzz/seeds.sh; do
  if [ -f "$script" ]; then
    # shellcheck source=/dev/null
    source "$script"
  fi
done
