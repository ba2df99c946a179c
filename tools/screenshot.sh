#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes docs/screenshot.png from the real window, as it looks right after
# start-up, on a private X server. Run it again whenever the window changes:
#   tools/screenshot.sh [build-dir] [output.png]
#   cmake --build build/release --target screenshot    (the same, as a build target)
# Needs xvfb, xdotool and imagemagick (tools/install-deps.sh test). IMPORT
# names ImageMagick's import (the build target sets it to what CMake found);
# without it, import is taken from PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=${2:-docs/screenshot.png}
app="$build/gui/engine_sound_gui"
[ -x "$app" ] || { echo "no $app; build first" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  set +e
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the pipe.
exec 3> >(cat >"$tmp/display")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

# No sound device (an ALSA configuration without one) and no accessibility
# bus: the picture needs neither, and the window runs the same without them.
: >"$tmp/alsa.conf"
ALSA_CONFIG_PATH="$tmp/alsa.conf" NO_AT_BRIDGE=1 XDG_RUNTIME_DIR="$tmp" HOME="$tmp" \
  "$app" >/dev/null 2>&1 &
app_pid=$!

wid=$(timeout 10 xdotool search --sync --name '^Halvik 9273 - profil z nahravek$' | head -n1)
[ -n "$wid" ] || { echo "the window did not appear" >&2; exit 1; }
# Let the first ticks fill the status lines and the window settle.
sleep 1
mkdir -p "$(dirname "$out")"
"${IMPORT:-import}" -window "$wid" "$out"
echo "wrote $out"
