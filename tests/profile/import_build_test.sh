#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds both programs with banks imported from the fixtures (ES_GRAINS) and
# checks that the built renderer's file is the idle part of the import's
# preview, sample for sample: what was heard before building is what was
# built.
#   import_build_test.sh SOURCE_DIR IMPORT_PROGRAM FIXTURES WORK_DIR
set -eu
src=$1 import=$2 fixtures=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$import" --min-rpm 800 --out mine.cpp --preview preview.wav \
  "$fixtures/opensfx_25_truck_pull_away.wav" "$fixtures/opensfx_27_modern_bus_start.wav" >/dev/null
cmake -S "$src" -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DES_GRAINS="$work/mine.cpp" >configure.log
grep -q "grain banks: *$work/mine.cpp" configure.log || { echo "the build does not say it uses mine.cpp"; exit 1; }
cmake --build build -j 4 --target engine_sound_render engine_sound_gui >build.log 2>&1 || { tail -20 build.log; exit 1; }
build/render/engine_sound_render >/dev/null
# The renderer's 96000 samples against the preview's first 96000.
tail -c +45 halvik_9273_profile_576rpm.wav >render.pcm
tail -c +45 preview.wav | head -c 192000 >preview.pcm
cmp render.pcm preview.pcm
[ "$(wc -c <render.pcm)" -eq 192000 ]
echo "engine_sound_render and engine_sound_gui built with mine.cpp; the render equals the preview's idle"
