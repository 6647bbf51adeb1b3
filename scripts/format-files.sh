# Shared by scripts/format.sh and scripts/format-check.sh.

# The clang-format the style is written for.
clangFormat() {
  command -v clang-format-14 || { echo "clang-format-14 missing (scripts/setup.sh installs it)" >&2; return 1; }
}

# Tracked C and C++ sources; with a git revision, those changed since it that
# still exist.
formatFiles() {
  local patterns=('*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
  if [ $# -gt 0 ]; then
    git diff --name-only --diff-filter=d "$1" -- "${patterns[@]}"
  else
    git ls-files -- "${patterns[@]}"
  fi
}
