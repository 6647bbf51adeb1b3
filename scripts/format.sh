#!/usr/bin/env bash
# Formats C and C++ sources as .clang-format says, with clang-format 14: the
# files given, else every tracked source.
#   bash scripts/format.sh [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/format-files.sh
format=$(clangFormat)
if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(formatFiles); fi
[ ${#files[@]} -gt 0 ] || exit 0
printf '%s\0' "${files[@]}" | xargs -0 -n 25 -P "$(nproc)" "$format" -i
