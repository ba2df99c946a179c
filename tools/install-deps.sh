#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing need, and only those
# that are missing, so that a warm machine starts at once.
#   tools/install-deps.sh run      what `make run` needs (build, GTK, ALSA, the
#                                  profile libraries of the studio and tools)
#   tools/install-deps.sh package  what `make package` needs
#   tools/install-deps.sh test     everything `make test` needs
#   tools/install-deps.sh windows  what `make windows-dist` needs
#   tools/install-deps.sh fuzz     what `make fuzz` needs
set -euo pipefail

# librsvg2-common is the SVG image loader: GTK's theme draws its check marks
# and arrows from SVG files and warns on every start without it (it is only a
# recommendation of GTK's packages, which are installed without those).
# The profile studio and tools (profile/, studio/) are built where these are
# found: FFT, sound files, resampling, drawing, and phones' formats.
profile_pkgs=(libfftw3-dev libsndfile1-dev libsoxr-dev libcairo2-dev zlib1g-dev
              libavformat-dev libavcodec-dev libswresample-dev libavutil-dev)
run_pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
          libasound2-dev libgtk-3-dev libasound2-plugins librsvg2-common "${profile_pkgs[@]}")
# CPack finds the programs with file(1) and their libraries' packages with
# dpkg-shlibdeps.
package_pkgs=("${run_pkgs[@]}" dpkg-dev file)
# What tools/windows-gtk.sh and tools/windows-dist.sh need to cross-build GTK 3
# for Windows from Debian's sources and pack the zip.
windows_gtk_pkgs=(g++-mingw-w64-x86-64 dpkg-dev meson ninja-build autoconf automake libtool
                  gettext libglib2.0-dev-bin libatk1.0-dev adwaita-icon-theme zip unzip)
# The Windows build as a whole: the stack (tools/windows-profile.sh builds
# the recording tools' libraries with the same tools), Wine to run its tests
# under, and ffmpeg, which makes the M4A the tools' test imports.
windows_pkgs=("${windows_gtk_pkgs[@]}" wine64 wine ffmpeg)
test_pkgs=("${package_pkgs[@]}"
           desktop-file-utils appstream lintian ffmpeg
           pulseaudio pulseaudio-utils
           xvfb xauth xdotool at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0
           dbus dbus-x11 python3-xlib imagemagick
           g++-i686-linux-gnu g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
           g++-riscv64-linux-gnu g++-s390x-linux-gnu qemu-user
           gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf qemu-system-misc
           gcc-arm-none-eabi picolibc-arm-none-eabi qemu-system-arm
           "${windows_pkgs[@]}")

# The recording reader's fuzzing target: clang with libFuzzer and the
# sanitizers' runtimes, and the profile libraries.
fuzz_pkgs=(cmake make pkg-config clang libclang-rt-dev
           libfftw3-dev libsndfile1-dev libsoxr-dev libcairo2-dev zlib1g-dev)

case "${1:-test}" in
  run) want=("${run_pkgs[@]}") ;;
  package) want=("${package_pkgs[@]}") ;;
  test) want=("${test_pkgs[@]}") ;;
  windows) want=(cmake make pkg-config googletest "${windows_pkgs[@]}") ;;
  fuzz) want=("${fuzz_pkgs[@]}") ;;
  *) echo "usage: $0 run|package|test|windows|fuzz" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Two runs at once (two checkouts on one machine) wait for the other's lock
# instead of failing.
$sudo apt-get -o DPkg::Lock::Timeout=900 update -q
$sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
