#!/usr/bin/env bash
# Builds everything with ThreadSanitizer in build-tsan/ and runs every test through ctest.
#   scripts/run-tsan.sh [ctest arguments]
# TARGETS="<program> ..." builds only those programs (then pass ctest -R for their tests).
# scripts/tsan.supp silences only system libraries that are not built with the sanitizer
# (GLib, GIO, PulseAudio and the like): their own synchronisation is invisible to it. Any
# other report makes the test program that printed it fail (exit code 66).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="${BUILD_DIR:-$top/build-tsan}"
jobs="${JOBS:-$(nproc)}"
# -O1, as the sanitizer's documentation advises: at -O0 the call and client programs ran past
# their time-outs. The time-outs are ten times the usual (KVO_TEST_TIMEOUT_FACTOR).
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVO_TSAN=ON -DKVO_SANITIZE=OFF \
    -DKVO_BUILD_BENCH=OFF -DKVO_TEST_TIMEOUT_FACTOR=10 \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld
cmake --build "$build" -j"$jobs"${TARGETS:+ --target $TARGETS}
cd "$build"
export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --output-on-failure -j"$jobs" "$@"
