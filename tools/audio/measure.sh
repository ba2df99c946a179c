#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the live audio output on a paced device: starts a private
# PulseAudio server with a 12000 Hz mono null sink, routes ALSA's "default"
# to it, runs audio_measure (CPU over 10 s, latency over 12 changes, underruns
# in 60 s with every core busy) and stops the server again.
#   tools/audio/measure.sh [BUILD_DIR] [cpu|latency|underruns|soak|frozen|gone|pauses ...]
# soak plays 10 minutes with every core busy and reports the underruns and
# whether the played stream equals the reference from the start-up. frozen
# times start and close with the server stopped; gone kills the server and
# measures the CPU used meanwhile, so it comes last. pauses is the floor under
# cpu: the audio thread's 1 ms / 4 ms pauses and the 20 ms ticks with no work
# between them, what those wakeups alone cost on this machine.
# Interrupted, it ends the tool (which ends its own children) and the server.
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
tool_pid=
cleanup() {
  # Every step is tried: the tool may already be gone (a closed output pipe
  # ends it), and a failed kill must not end the clean-up before the server.
  set +e
  [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null
  # A server left frozen by an interrupted measurement must be able to end.
  [ -f "$XDG_RUNTIME_DIR/server.pid" ] && kill -CONT "$(cat "$XDG_RUNTIME_DIR/server.pid")" 2>/dev/null
  sh "$server_script" stop "$XDG_RUNTIME_DIR" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
sh "$server_script" start "$XDG_RUNTIME_DIR"
server=$(cat "$XDG_RUNTIME_DIR/server.pid")
# The tool runs in the background and is waited for, so that an interrupt is
# acted on at once instead of after the tool has finished.
run() { "$tool" "$@" & tool_pid=$!; wait "$tool_pid"; tool_pid=; }

echo 'pcm.!default { type pulse }' > "$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf"

for m in "${what[@]}"; do
  case $m in
    cpu) run cpu 10 ;;
    latency) run latency 12 ;;
    underruns) run underruns 60 ;;
    underrun-check) run underruns 5 300 ;;  # a provoked underrun must show as one gap
    soak) run underruns 600 ;;
    frozen) AUDIO_MEASURE_SERVER_PID=$server run frozen ;;
    gone) AUDIO_MEASURE_SERVER_PID=$server run gone 10 ;;
    pauses) run pauses 10 ;;
    *) echo "unknown measurement $m" >&2; exit 2 ;;
  esac
done
