#!/usr/bin/env bash
# Checks that C and C++ sources are formatted as .clang-format says (clang-format
# 14): every tracked source, or with a git revision only those changed since it.
# Lists the files scripts/format.sh would change and fails when there are any
# (CI runs it so); with --report it lists them and succeeds, for a look at a
# tree or a change not formatted yet.
#   bash scripts/format-check.sh [--report] [REVISION]
set -euo pipefail
cd "$(dirname "$0")/.."
reportOnly=0
if [ "${1:-}" = "--report" ]; then
  reportOnly=1
  shift
fi
source scripts/format-files.sh
format=$(clangFormat)
mapfile -t files < <(formatFiles "$@")
[ ${#files[@]} -gt 0 ] || { echo "format-check: no sources to check"; exit 0; }
# clang-format names each file it would change in a violation report; any
# other failure of it fails the check too. One clang-format at a time: the
# reports of several at once interleave.
status=0
report=$(printf '%s\0' "${files[@]}" | xargs -0 "$format" --dry-run --Werror 2>&1) || status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'format-check: not formatted (run bash scripts/format.sh FILE...):\n' >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  if [ "$reportOnly" -eq 1 ]; then
    echo "format-check: ${#unformatted[@]} of ${#files[@]} sources not formatted (report only)" >&2
    exit 0
  fi
  exit 1
fi
if [ "$status" -ne 0 ]; then
  printf 'format-check: clang-format failed:\n%s\n' "$report" >&2
  exit 1
fi
echo "format-check: ${#files[@]} sources formatted"
