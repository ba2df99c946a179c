#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every suite: the normal build, AddressSanitizer with
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# Windows cross build under Wine, the pinned bytes (label "portable") of the
# Linux cross builds for other processors under qemu-user, the firmware for
# three microcontrollers under qemu-system, and the Debian
# package (built from the normal build, then validated and checked by lintian).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

suite() {
  local preset=$1
  shift
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" "$@"
}

suite release -LE package
suite asan
suite tsan
suite windows
portable_start=$SECONDS
for preset in linux-i686 linux-aarch64 linux-armhf linux-riscv64 linux-s390x; do
  suite "$preset"
done
echo "=== portable suite: $((SECONDS - portable_start)) s ==="
# The synthesiser and the receiving worker on three microcontrollers under
# qemu-system: the pinned digests and the worker's samples on the device,
# and the instructions per sample.
firmware_start=$SECONDS
for preset in firmware-rv32imc firmware-cortex-m0plus firmware-cortex-m3; do
  suite "$preset"
done
echo "=== firmware suite: $((SECONDS - firmware_start)) s ==="
echo "=== package ==="
ctest --preset release -L package
echo "=== all suites passed ==="
