#!/bin/sh
# SPDX-License-Identifier: MIT
# A private PulseAudio server with one null sink at 12000 Hz mono s16, which
# consumes samples in real time and so paces an ALSA stream like a real
# device. Every test and tool that needs a paced device uses this script.
#   paced_sound_server.sh start DIR   starts it with DIR (made, mode 700) as its
#                                     runtime directory and home, waits until it
#                                     answers, and records its PID in DIR/server.pid;
#                                     a server started there before is ended first,
#                                     so start again after a kill restarts it
#   paced_sound_server.sh stop DIR    ends that server by its PID, and removes DIR
# Clients reach it with XDG_RUNTIME_DIR=DIR (or PULSE_SERVER=unix:DIR/pulse/native)
# and PULSE_CLIENTCONFIG=DIR/client.conf, which forbids spawning a server of
# their own. The server runs detached from the caller's output, so a CTest
# fixture does not wait on it.
set -eu
[ $# -eq 2 ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
dir=$2
pidfile=$dir/server.pid

# Asks the server PID to end and waits, at most 5 s, until it is gone or a
# zombie nobody reaps: either way it no longer writes here.
end_server() {
  kill "$1" 2>/dev/null || true
  tries=0
  while [ $tries -lt 50 ]; do
    case "$(ps -o stat= -p "$1" 2>/dev/null)" in "" | Z*) break ;; esac
    tries=$((tries + 1))
    sleep 0.1
  done
}

case "$1" in
  start)
    mkdir -p "$dir"
    chmod 700 "$dir"
    if [ -f "$pidfile" ]; then
      # A server started here before (killed, or still running): once it is
      # gone, or a zombie nobody reaps, its own pid file is stale, and a
      # zombie would still pass PulseAudio's "already running" check.
      end_server "$(cat "$pidfile")"
      rm -f "$dir/pulse/pid"
    fi
    echo "autospawn = no" >"$dir/client.conf"
    # norewinds=1: without it the null sink can stall at a stream's start.
    XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_CLIENTCONFIG=$dir/client.conf \
      pulseaudio --daemonize=no --exit-idle-time=-1 -n --disallow-exit \
      --load="module-native-protocol-unix auth-anonymous=1" \
      --load="module-null-sink sink_name=nullsink rate=12000 channels=1 format=s16le norewinds=1" \
      --log-target="file:$dir/pulse.log" </dev/null >/dev/null 2>&1 &
    echo $! >"$pidfile"
    tries=0
    until XDG_RUNTIME_DIR=$dir PULSE_SERVER=unix:$dir/pulse/native PULSE_CLIENTCONFIG=$dir/client.conf \
        pactl info >/dev/null 2>&1; do
      tries=$((tries + 1))
      if [ $tries -gt 200 ]; then
        echo "PulseAudio did not answer within 10 s" >&2
        exit 1
      fi
      sleep 0.05
    done
    ;;
  stop)
    if [ -f "$pidfile" ]; then
      pid=$(cat "$pidfile")
      end_server "$pid"
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
