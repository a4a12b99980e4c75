#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (peers included) through ctest, except the
# soak tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="${BUILD_DIR:-$top/build-asan}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVO_SANITIZE=ON
cmake --build "$build" -j"$(nproc)"
cd "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The soak tests (label "soak": a hundred calls in a row and the like) are left out; run them
# with `ctest -L soak -V` in the build folder, which prints their figures.
ctest --output-on-failure -j"$(nproc)" -LE soak "$@"
