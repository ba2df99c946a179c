#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make fuzz: the recording reader's libFuzzer target (tests/fuzz) for
# FUZZ_SECONDS (default 1800) from the committed seeds and crash files.
# The corpus it grows is kept in build/fuzz/run/corpus for the next run; a
# file that crashes, leaks, runs over 10 s or asks for more than 1 GB at once
# lands in build/fuzz/run/findings/ (commit it to tests/fuzz/crashes, where
# `make test` runs it through both programs). The last lines are libFuzzer's
# figures: executions, time, corpus size.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-1800}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target recording_fuzz
run=build/fuzz/run
mkdir -p "$run/corpus" "$run/findings"
start=$(date +%s)
status=0
LSAN_OPTIONS=suppressions=tests/fuzz/lsan.supp:print_suppressions=0 \
  build/fuzz/tests/fuzz/recording_fuzz -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
  -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$run/findings/" \
  "$run/corpus" tests/fuzz/seeds tests/fuzz/crashes || status=$?
echo "fuzz: $(( $(date +%s) - start )) s, corpus $(ls "$run/corpus" | wc -l) files," \
     "findings $(ls "$run/findings" | wc -l) (build/fuzz/run/findings)"
exit $status
