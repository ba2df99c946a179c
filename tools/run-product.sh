#!/usr/bin/env bash
# Starts the window program from a build directory.
set -euo pipefail
build=${1:-build/release}
exec "$build/gui/engine_sound_gui"
