#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the default grains the way they are compared with real engines:
# renders the idle profile and the listening sweep with the programs of a
# build, prints engine_sound_analyze's table for the idle (3-8 s), the sweep's
# windows at 1000, 1500 and 2200 rpm and the real recordings in
# tests/profile/fixtures, and draws a spectrogram of the idle (3-8 s) beside
# the run up through both band crossfades (7.4-13 s of the sweep).
#   tools/grains/realism_report.sh BUILD_DIR PICTURE.png
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR PICTURE.png" >&2; exit 2; }
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
picture=$(realpath -m "$2")
analyze=$build/profile/engine_sound_analyze
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && "$build/render/engine_sound_render" >/dev/null)
"$build/tools/grains/render_sweep" "$work/sweep.wav" >/dev/null

# Excerpts for the picture, cut by the standard library's WAV module.
cut() {
  /usr/bin/python3 - "$1" "$2" "$3" "$4" <<'PY'
import sys, wave
src, dst, t0, t1 = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
with wave.open(src, 'rb') as r:
    rate = r.getframerate()
    r.setpos(int(t0 * rate))
    frames = r.readframes(int((t1 - t0) * rate))
    with wave.open(dst, 'wb') as w:
        w.setparams(r.getparams())
        w.writeframes(frames)
PY
}
cut "$work/halvik_9273_profile_576rpm.wav" "$work/idle 576 rpm.wav" 3 8
cut "$work/sweep.wav" "$work/run-up 950-1550 rpm.wav" 7.4 13

echo "## idle, 3-8 s"
"$analyze" --from 3 "$work/halvik_9273_profile_576rpm.wav"
echo "## sweep, run up"
"$analyze" --rpm 1000,1500,2200 "$work/sweep.wav"
echo "## real recordings"
"$analyze" --min-rpm 800 "$src/tests/profile/fixtures/opensfx_25_truck_pull_away.wav"
"$analyze" "$src/tests/profile/fixtures/opensfx_27_modern_bus_start.wav"
"$analyze" --png "$picture" "$work/idle 576 rpm.wav" "$work/run-up 950-1550 rpm.wav" | tail -1
