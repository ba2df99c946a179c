#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the program a user starts first from a build directory: the profile
# studio (the built-in engine at once, one's own from a recording), or the
# simulator window where the studio was left out of the build.
#   tools/run-product.sh [build-dir]
# It plays on the default audio output at once (silence until the engine is
# started) and ends when its window is closed.
set -euo pipefail
build=${1:-build/release}
app="$build/studio/engine_sound_studio"
[ -x "$app" ] || app="$build/gui/engine_sound_gui"
[ -x "$app" ] || { echo "no $app; build it first (make run does)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "$(basename "$app") needs a desktop session (no DISPLAY or WAYLAND_DISPLAY is set)" >&2
  exit 1
fi
exec "$app"
