#!/usr/bin/env bash
# Measures the live audio output on a paced device: starts a private
# PulseAudio server with a 12000 Hz mono null sink, routes ALSA's "default"
# to it, runs audio_measure (CPU over 10 s, latency over 12 changes, underruns
# in 60 s with every core busy) and stops the server again.
#   tools/audio/measure.sh [BUILD_DIR] [cpu|latency|underruns ...]
set -euo pipefail
build=${1:-build/release}
shift || true
what=("$@")
[ ${#what[@]} -eq 0 ] && what=(cpu latency underruns)
tool="$build/tools/audio/audio_measure"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }

work=$(mktemp -d)
server_script="$(dirname "$0")/../../tests/support/paced_sound_server.sh"
export XDG_RUNTIME_DIR="$work/server"
export PULSE_CLIENTCONFIG="$XDG_RUNTIME_DIR/client.conf"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
cleanup() { sh "$server_script" stop "$XDG_RUNTIME_DIR" || true; rm -rf "$work"; }
trap cleanup EXIT
sh "$server_script" start "$XDG_RUNTIME_DIR"

echo 'pcm.!default { type pulse }' > "$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf"

for m in "${what[@]}"; do
  case $m in
    cpu) "$tool" cpu 10 ;;
    latency) "$tool" latency 12 ;;
    underruns) "$tool" underruns 60 ;;
    underrun-check) "$tool" underruns 5 300 ;;  # a provoked underrun must show as one gap
    *) echo "unknown measurement $m" >&2; exit 2 ;;
  esac
done
