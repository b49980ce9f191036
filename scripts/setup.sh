#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with, then
# configures and builds the tree. Safe to run again: apt-get skips what is there.
#
#   scripts/setup.sh [--sanitize=address|thread | --fuzz] [--build-dir DIR] [--no-build | --programs]
#
# --programs builds only the two programs and their plug-ins (what
# scripts/run.sh needs), not the tests and benchmarks.
#
# --fuzz also installs clang and its libFuzzer and builds the fuzz programs
# (build-fuzz/fuzz/) with them; every other build uses the system's GCC.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir=""
sanitize=""
fuzz=0
do_build=1
target=""
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    --fuzz) fuzz=1 ;;
    --build-dir=*) build_dir="${arg#--build-dir=}" ;;
    --no-build) do_build=0 ;;
    --programs) target=programs ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
if ((fuzz)) && [ -n "$sanitize" ]; then
  echo "setup.sh: --fuzz brings its own sanitizers; leave out --sanitize" >&2; exit 2
fi

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  # Qt 6
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-multimedia-dev
  qt6-image-formats-plugins libqt6sql6-sqlite
  # media
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libswresample-dev libavdevice-dev
  # formats, text, crypto, devices
  libxml2-dev libxml2-utils libplist-dev libicu-dev libssl-dev libhidapi-dev librtmidi-dev
  # zip archives
  libzip-dev
  # GL without a GPU
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0 mesa-utils
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 locales tzdata
  # key presses sent to a child program's window through the display; the
  # display connection the program watches
  libxcb1-dev libx11-dev
  # reading printed PDF files back (pdfinfo, pdftotext, pdftoppm)
  poppler-utils
  # the fonts the text tests and benchmarks lay text out with
  fonts-dejavu-core
  # a D-Bus client the scripting tests run as a separate process
  libglib2.0-bin
  # checking the desktop file; the MIME database of the playlist types
  desktop-file-utils shared-mime-info
  # the support folder's archive, and reading it back in the tests
  zip unzip
  # the narrow bold face of the playlist window's big counters
  fonts-liberation
  # screenshots of open menus (import -window root draws popups that xwd shows black)
  imagemagick
  # scripts/screenshots.sh: a small window manager and the keys and clicks it sends
  openbox xdotool
)
if ((fuzz)); then
  # clang with libFuzzer and the sanitizers' runtimes, and the symbolizer
  # that names the frames of a crash.
  packages+=(clang libclang-rt-14-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${packages[@]}"
fi

((do_build)) || exit 0

if [ -z "$build_dir" ]; then
  build_dir="$here/build"
  [ -n "$sanitize" ] && build_dir="$here/build-$sanitize"
  ((fuzz)) && build_dir="$here/build-fuzz"
fi

opts=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$sanitize" in
  "") ;;
  address) opts+=(-DVANTELO_SANITIZE_ADDRESS=ON) ;;
  thread) opts+=(-DVANTELO_SANITIZE_THREAD=ON) ;;
  *) echo "setup.sh: --sanitize takes address or thread" >&2; exit 2 ;;
esac

if ((fuzz)); then
  # Only the libraries and the fuzz programs; the suite reads the kept cases
  # back in the ordinary build.
  opts+=(-DVANTELO_BUILD_FUZZ=ON -DVANTELO_BUILD_TESTS=OFF -DVANTELO_BUILD_BENCH=OFF
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# ccache keys on paths: make them relative to the checkout so a fresh clone
# in another folder still hits the cache.
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$build_dir" "${opts[@]}"
if [ -n "$target" ]; then
  cmake --build "$build_dir" --target "$target"
else
  cmake --build "$build_dir"
fi
