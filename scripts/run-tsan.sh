#!/usr/bin/env bash
# Builds everything with ThreadSanitizer in build-tsan/ and runs every test through ctest.
#   scripts/run-tsan.sh [ctest arguments]
# scripts/tsan.supp silences only system libraries that are not built with the sanitizer
# (GLib, GIO, PulseAudio and the like): their own synchronisation is invisible to it. Any
# other report makes the test program that printed it fail (exit code 66).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="${BUILD_DIR:-$top/build-tsan}"
jobs="${JOBS:-$(nproc)}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVO_TSAN=ON -DKVO_SANITIZE=OFF \
    -DKVO_BUILD_BENCH=OFF
cmake --build "$build" -j"$jobs"
cd "$build"
export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --output-on-failure -j"$jobs" "$@"
