#!/bin/sh
# Starts or stops a private PulseAudio server with a null sink at 12000 Hz
# mono, which paces an ALSA stream like a real device.
#   pulse_server.sh start   starts it on $XDG_RUNTIME_DIR and waits until it answers
#   pulse_server.sh stop    ends that server, by the PID it recorded, and
#                           removes $XDG_RUNTIME_DIR, which is the tests' own
# The server runs detached from the caller's output, so CTest does not wait
# on it after the fixture's test.
set -eu
: "${XDG_RUNTIME_DIR:?}"
pidfile=$XDG_RUNTIME_DIR/server.pid
case "$1" in
  start)
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    # norewinds=1: without it the null sink can stall at a stream's start.
    pulseaudio --daemonize=no --exit-idle-time=-1 -n --disallow-exit \
      --load="module-native-protocol-unix auth-anonymous=1" \
      --load="module-null-sink sink_name=nullsink rate=12000 channels=1 format=s16le norewinds=1" \
      --log-target="file:$XDG_RUNTIME_DIR/pulse.log" </dev/null >/dev/null 2>&1 &
    echo $! >"$pidfile"
    tries=0
    until pactl info >/dev/null 2>&1; do
      tries=$((tries + 1))
      if [ $tries -gt 100 ]; then
        echo "PulseAudio did not answer within 10 s" >&2
        exit 1
      fi
      sleep 0.1
    done
    ;;
  stop)
    if [ -f "$pidfile" ]; then
      pid=$(cat "$pidfile")
      kill "$pid" 2>/dev/null || true
      # Gone, or a zombie nobody reaps: either way it no longer writes here.
      tries=0
      while [ $tries -lt 50 ]; do
        case "$(ps -o stat= -p "$pid" 2>/dev/null)" in "" | Z*) break ;; esac
        tries=$((tries + 1))
        sleep 0.1
      done
    fi
    rm -rf "$XDG_RUNTIME_DIR"
    ;;
  *) exit 2 ;;
esac
