#!/usr/bin/env bash
# Fuzzes every libFuzzer target (or those named) for a given number of seconds each.
#   scripts/run-fuzz.sh [seconds] [fuzz_target ...]
# Builds with clang and -DKVO_FUZZ=ON in build-fuzz/. New corpus entries go to
# build-fuzz/fuzz-work/<target>/ (the tree's seed corpus is only read); a crash leaves its
# input in build-fuzz/fuzz-artifacts/ - copy it into the target's fuzz/repro/ folder once the
# fault is mended, so that ctest replays it from then on.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
shift || true
"$top/scripts/install-deps.sh"
need=()
for p in clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
build="${BUILD_DIR:-$top/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKVO_FUZZ=ON -DKVO_BUILD_BENCH=OFF
mkdir -p "$build/fuzz-artifacts"
status=0
while IFS='|' read -r target corpus options; do
    [ -n "$target" ] || continue
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$target"; then continue; fi
    cmake --build "$build" --target "$target" -j"${JOBS:-$(nproc)}"
    work="$build/fuzz-work/$target"
    mkdir -p "$work"
    echo "== $target: ${seconds}s"
    # The target's own options (a malloc limit) as ctest's replay passes them.
    # shellcheck disable=SC2086
    "$build/fuzz/$target" -max_total_time="$seconds" -artifact_prefix="$build/fuzz-artifacts/$target-" \
        $options "$work" "$corpus" || status=1
done < "$build/fuzz-targets.txt"
exit $status
