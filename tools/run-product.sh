#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the window program from a build directory:
#   tools/run-product.sh [build-dir]
# It plays on the default audio output at once (silence until the engine is
# started) and ends when its window is closed.
set -euo pipefail
build=${1:-build/release}
app="$build/gui/engine_sound_gui"
[ -x "$app" ] || { echo "no $app; build it first (make run does)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "engine_sound_gui needs a desktop session (no DISPLAY or WAYLAND_DISPLAY is set)" >&2
  exit 1
fi
exec "$app"
