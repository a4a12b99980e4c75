#!/usr/bin/env bash
# Installs what the tests need, then tests two builds of the tree:
# - build-asan/ (BUILD_DIR): Debug with AddressSanitizer and UndefinedBehaviorSanitizer; holds
#   and runs the unit and fuzz tests (every test without the labels peers, gui, long, e2e and
#   soak: -DKVO_TESTS=unit).
# - build-ubsan/ (UBSAN_BUILD_DIR): RelWithDebInfo, the optimised build the client ships as,
#   with UndefinedBehaviorSanitizer and the standalone LeakSanitizer (no AddressSanitizer); holds
#   and runs the tests that start peers, an X server
#   or the whole program (labels peers, gui, long, e2e: -DKVO_TESTS=wide) and the soak tests
#   (label soak), which print their figures and assert them.
# The code of the tests and benchmarks themselves is compiled without UndefinedBehaviorSanitizer,
# and in build-ubsan/ at -Og (KVO_TEST_CODE_OPTIONS): the sanitizers and the optimiser are there
# for the product, and on test code they tripled the build's time, which a loaded machine
# multiplies again.
# Both carry line tables only (-g1): what the sanitizers' and gdb's stacks show (function, file,
# line). Full debug information in every statically linked test program made the two folders
# 34 GB, more than a CI machine's disk holds; reconfigure with -g for a debugger's variables.
# Arguments go to every ctest run (e.g. -R <name>).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
asan="${BUILD_DIR:-$top/build-asan}"
ubsan="${UBSAN_BUILD_DIR:-$top/build-ubsan}"
jobs="$(nproc)"
# LLVM's linker links the test programs with less than half the CPU time of the default one;
# warm from the compiler cache, a build is mostly links.
lld=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
     -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
wide='peers|gui|long|e2e|soak'

step() { printf '\n=== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

step "build-asan: configure and build"
# The benchmarks measure the optimised build; the sanitizer tree leaves them out.
cmake -S "$top" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVO_SANITIZE=ON -DKVO_BUILD_BENCH=OFF \
    -DKVO_TESTS=unit -DKVO_TEST_CODE_OPTIONS=-fno-sanitize=undefined \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${lld[@]}"
cmake --build "$asan" -j"$jobs"
step "build-asan: unit and fuzz tests"
(cd "$asan" && ctest --output-on-failure -j"$jobs" -LE "$wide" "$@")

step "build-ubsan: configure and build"
cmake -S "$top" -B "$ubsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_UBSAN=ON \
    -DKVO_TESTS=wide "-DKVO_TEST_CODE_OPTIONS=-Og;-fno-sanitize=undefined" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "${lld[@]}"
cmake --build "$ubsan" -j"$jobs"
step "build-ubsan: peer, GUI, end-to-end and soak tests"
# The soaks (label soak) are the longest programs, so ctest starts them first, beside the others;
# each compares its own figures after the 10th and the 100th call, shown after the run.
(cd "$ubsan" && ctest --output-on-failure -j"$jobs" -L "peers|gui|long|e2e|soak" "$@")
log="$ubsan/Testing/Temporary/LastTest.log"
[ ! -f "$log" ] || awk '/^[0-9]+\/[0-9]+ Testing: /{name=$3}
    name ~ /-soak$/ && /^after call [0-9]+:/{print name ": " $0}' "$log"
step "done"
