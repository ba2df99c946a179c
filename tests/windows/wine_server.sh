#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts or stops the Wine server that the Windows tests run under.
#   wine_server.sh start   creates the build's Wine prefix on first use, keeps
#                          one server running and selects Wine's ALSA driver
#   wine_server.sh stop    ends that server and every Wine process in the prefix,
#                          and removes the server's lock folder
# WINEPREFIX must be set. Everything runs detached from the caller's output:
# the server and Wine's background services would otherwise hold CTest's pipe
# open and CTest would wait for them after every test.
set -eu
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
exec </dev/null >/dev/null 2>&1
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    # Kept up between tests; should the stop never come (an interrupted
    # run), it ends by itself 30 s after its last client.
    wineserver -p30
    wine wineboot -i
    # Wine tries PulseAudio before ALSA; the audio tests capture through
    # ALSA's plugins, so ALSA it is.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f
    ;;
  stop)
    wineserver -k || true
    wineserver -w || true
    # The server leaves its lock folder in the system temporary folder when
    # it ends: Debian's Wine makes one folder wine-XXXXXX there per prefix and
    # names it in the prefix's file "wineserver". Both go, so the next start
    # makes a new one.
    name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
    case $name in
      wine-[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9])
        rm -rf "${TMPDIR:-/tmp}/$name"
        rm -f "$WINEPREFIX/wineserver"
        ;;
    esac
    ;;
  *) exit 2 ;;
esac
