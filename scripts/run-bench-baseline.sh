#!/usr/bin/env bash
# Runs one benchmark of this tree and the same benchmark built from another commit in turns,
# in the same run, and prints each figure's median over all runs of both builds with their
# spread and the ratio.
#
#   scripts/run-bench-baseline.sh <benchmark> [commit] [turns]
#
# <benchmark> is a bench_* target whose source is bench/<folder>/<benchmark>.cpp and which
# prints its figures after a line "== figures" when BENCH_FIGURES is set; <commit> is the
# baseline (default: where this branch left main); each of the <turns> (default 4) runs both
# builds once, each with its own repetitions, the two taking turns at going first. The baseline's sources are exported into build-baseline/src (Release
# build in build-baseline/build); a benchmark the commit does not have is added to them from
# this tree (its source and the headers of its folder that the commit lacks).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: run-bench-baseline.sh <benchmark> [commit] [turns]}
commit=${2:-$(git -C "$top" merge-base HEAD main)}
turns=${3:-4}
jobs=${JOBS:-4}

source_file=$(find "$top/bench" -name "$name.cpp" | head -n 1)
[ -n "$source_file" ] || { echo "no bench/*/$name.cpp" >&2; exit 2; }
folder=$(dirname "$source_file")
relative=${folder#"$top"/}

build="${BUILD_DIR:-$top/build-release}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -t "$name" -j"$jobs"

baseline="${BASELINE_DIR:-$top/build-baseline}"
revision=$(git -C "$top" rev-parse "$commit^{commit}")
if [ "$(cat "$baseline/revision" 2>/dev/null)" != "$revision" ]; then
    rm -rf "$baseline/src"
    mkdir -p "$baseline/src"
    git -C "$top" archive "$revision" | tar -x -C "$baseline/src"
    echo "$revision" >"$baseline/revision"
fi
if ! grep -q "$name" "$baseline/src/$relative/CMakeLists.txt"; then
    cp "$source_file" "$baseline/src/$relative/"
    for header in "$folder"/*.h; do
        [ -e "$baseline/src/$relative/$(basename "$header")" ] || cp "$header" "$baseline/src/$relative/"
    done
    grep "($name\b" "$folder/CMakeLists.txt" >>"$baseline/src/$relative/CMakeLists.txt"
fi
cmake -S "$baseline/src" -B "$baseline/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$baseline/build" -t "$name" -j"$jobs"

ours=$(find "$build/bench" -type f -name "$name" | head -n 1)
theirs=$(find "$baseline/build/bench" -type f -name "$name" | head -n 1)
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for turn in $(seq 1 "$turns"); do
    order="ours theirs"
    [ $((turn % 2)) -eq 0 ] && order="theirs ours"
    for side in $order; do
        binary=$ours
        [ "$side" = theirs ] && binary=$theirs
        echo "== turn $turn, $side: $binary"
        BENCH_FIGURES=1 "$binary" "${@:4}" | tee "$results/$side-$turn.txt" |
            sed -n '/^== figures/q;p'
    done
done

python3 - "$results" "$revision" <<'EOF'
import glob, statistics, sys
folder, revision = sys.argv[1], sys.argv[2]
runs = {"ours": {}, "theirs": {}}
for side in runs:
    for path in sorted(glob.glob(f"{folder}/{side}-*.txt")):
        lines = open(path).read().split("== figures\n", 1)
        if len(lines) < 2:
            continue
        for line in lines[1].splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[0] == "R":
                runs[side].setdefault(parts[1], []).append(float(parts[2]))
print(f"\nAll runs of both builds (this tree against {revision[:12]}), per call:")
for name in sorted(set(runs["ours"]) | set(runs["theirs"])):
    medians = {}
    texts = []
    for side, label in (("ours", "this tree"), ("theirs", "baseline")):
        times = runs[side].get(name, [])
        if not times:
            continue
        medians[side] = statistics.median(times)
        spread = statistics.stdev(times) if len(times) > 1 else 0.0
        texts.append(f"{label} median {medians[side]*1e6:.0f} us, sd {spread*1e6:.0f} us, "
                     f"[{min(times)*1e6:.0f}..{max(times)*1e6:.0f}] of {len(times)} runs")
    ratio = ""
    if len(medians) == 2:
        ratio = f"; baseline / this tree {medians['theirs'] / medians['ours']:.2f}"
    print(f"{name}: {'; '.join(texts)}{ratio}")
EOF
