#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build ccache g++ pkg-config clang-format-14
  # the fast linker (cmake/Halvex.cmake falls back to GNU ld without it)
  lld
  # fuzz build: clang with libFuzzer and the sanitizer runtimes, and the
  # symbolizer for its reports
  clang-14 libclang-rt-14-dev llvm-14
  # libraries
  libfmt-dev libexpat1-dev libjsoncpp-dev libsqlite3-dev uuid-dev
  libboost-dev libboost-serialization-dev libboost-date-time-dev
  libxslt1-dev libxml2-dev libssl-dev
  libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libopenjp2-7-dev
  # the services' HTTP interfaces
  libcpp-httplib-dev
  # the desktop programs, tested on Qt's offscreen platform; the client's
  # real window once on a virtual display, its message boxes closed by keys
  qt6-base-dev xvfb xdotool
  # the client's real window judged end to end: its accessibility tree read
  # by a python3 judge on a D-Bus session of its own, and screenshots of the
  # screen
  at-spi2-core python3-pyatspi dbus-daemon imagemagick
  # the AAF reader's compound files, and two outside readers of them that
  # judge the files the AAF tests write
  libgsf-1-dev libgsf-bin libolecf-utils
  # still graphics, and the image library's default text font
  libmagick++-dev gsfonts
  # tests and outside judges
  libgtest-dev libgmock-dev python3 sqlite3 ffmpeg mediainfo xsltproc libxml2-utils attr libopenjp2-tools
  # the judge of the HTTP interfaces
  curl
  # GStreamer's demuxers and muxers judge the files we write and make files of
  # other writers to read (testing/gst_demux.py runs them from python3)
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav python3-gst-1.0 gir1.2-gstreamer-1.0
  # a real FTP server for the FTP client's tests
  python3-pyftpdlib
  # an outside reader of the SCC caption files written
  python3-ttconv
  # a zone with summer time, for the local date-times of the XML documents
  tzdata
  # the Debian packages' judges: lintian, and systemd-analyze for their units
  lintian systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
