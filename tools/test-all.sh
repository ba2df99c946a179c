#!/usr/bin/env bash
# Builds and runs every suite: the normal build, AddressSanitizer with
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and the
# Windows cross build under Wine, and the pinned bytes (label "portable") of
# the Linux cross builds for other processors under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

suite() {
  local preset=$1
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

suite release
suite asan
suite tsan
if [ -f cmake/mingw-w64.cmake ]; then
  suite windows
fi
portable_start=$SECONDS
for preset in linux-i686 linux-aarch64 linux-armhf linux-riscv64 linux-s390x; do
  suite "$preset"
done
echo "=== portable suite: $((SECONDS - portable_start)) s ==="
echo "=== all suites passed ==="
