# The compiler cache's settings, sourced by scripts/build.sh and scripts/fuzz.sh
# from the top folder of the clone.
#
# The cache lives outside the clone, so every clone on this machine (CI builds
# a fresh one) reuses the same objects; paths are taken relative to the clone
# so that two clones hit the same entries.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/halvex-ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
# Sources compile against precompiled headers (included with -include): ccache
# hits them only when it overlooks the header's definitions, the time macros
# and the header's fresh time stamps. It hashes the checksum file the build
# writes beside each precompiled header instead of the header's 100 MB and more
# (cmake/Halvex.cmake, halvex_pch_checksum).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_PCH_EXTSUM=1
# Entries made before the checksum files name the header itself, and a hit on
# one reads it whole again: the namespace sets the entries made with the
# checksum apart (the first build after the change compiles everything once).
export CCACHE_NAMESPACE=pch-checksum
# A miss runs no preprocessor before compiling: the entry is keyed by the
# headers the compiler itself lists (-MD, which every compile of the build
# passes). A fresh clone's hits are direct ones anyway (the command line and
# the headers' contents), so only a cold build's misses change: each is a
# fifth of a second of processor time cheaper.
export CCACHE_DEPEND=1
mkdir -p "$CCACHE_DIR"
