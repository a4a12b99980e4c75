#!/usr/bin/env bash
# Installs what the client needs, builds it optimised and starts it.
#   scripts/run-client.sh [--demo] [client arguments]
# With --demo, or when the user's settings name no server ("rpc"/"server"), it starts the demo
# installation on loopback first (tools/demo) with a data root of its own
# ($ORVY_DEMO_ROOT, else <build>/demo), so the user's own settings stay untouched. Otherwise
# it adds the tones that the user's data root lacks (never overwriting one) and runs the client.
# CMake configures the build folder only when it is new; later builds configure again by
# themselves when a CMake file changed. The demo installation starts while the build runs.
# When a demo installation runs already in that data root (another run-client.sh, say), it is
# used as it is: the client starts with its settings and sound server (a client that runs
# already just shows its window), and the demo stays up when this client ends. Without a
# display the tour needs a demo of its own: it says so and ends with 1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo=0
args=()
for arg in "$@"; do
    if [[ "$arg" == "--demo" ]]; then demo=1; else args+=("$arg"); fi
done
"$top/scripts/install-deps.sh"
build="${BUILD_DIR:-$top/build-release}"
if [[ ! -f "$build/build.ninja" || ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVO_BUILD_TESTS=OFF
fi
program="$build/desktop_client/orvy/orvy"

# The data root as the client finds it (the log library's rule).
user_root="${ORVY_DATA_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/orvy}"
user_ini="$user_root/Orvy/Orvy.ini"
has_server() {
    [[ -r "$1" ]] && awk -F= '/^\[/{g=$0} g=="[rpc]" && $1=="server" && $2!=""{found=1} END{exit !found}' "$1"
}

seed_tones() { # <data root>
    local folder
    for folder in ringtones infotones; do
        mkdir -p "$1/$folder"
        cp -n "$build/share/orvy/$folder/"* "$1/$folder/" 2>/dev/null || true
    done
    mkdir -p "$1/KVO"
    [[ -e "$1/KVO/ringtones" || -L "$1/KVO/ringtones" ]] || ln -s ../ringtones "$1/KVO/ringtones"
}

if [[ $demo -eq 0 ]] && has_server "$user_ini"; then
    cmake --build "$build" -j"$(nproc)" --target orvy
    seed_tones "$user_root"
    exec "$program" "${args[@]}"
fi

# ---- the demo: its installation starts while the program is built; the tones of this build
# go into its data root once it runs.
export ORVY_DATA_ROOT="${ORVY_DEMO_ROOT:-$build/demo}"
sound=()
pactl info > /dev/null 2>&1 || sound=(--sound)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvy-run-XXXXXX")
out="$work/launcher.out"
launcher=""
cleanup() {
    if [[ -n "$launcher" ]]; then
        kill "$launcher" 2>/dev/null || true
        wait "$launcher" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
python3 "$top/tools/demo/demo_installation.py" --root "$ORVY_DATA_ROOT" "${sound[@]}" > "$out" &
launcher=$!
cmake --build "$build" -j"$(nproc)" --target orvy
deadline=$((SECONDS + 180))
running_already=0
until grep -qx READY "$out"; do
    if ! kill -0 "$launcher" 2>/dev/null; then
        status=0
        wait "$launcher" || status=$?
        launcher=""
        # 3: a demo runs in this data root already (the launcher said so and changed nothing).
        if [[ $status -eq 3 ]]; then
            running_already=1
            break
        fi
        echo "run-client: the demo installation did not start" >&2
        exit 1
    fi
    if ((SECONDS >= deadline)); then
        echo "run-client: the demo installation did not start" >&2
        exit 1
    fi
    sleep 0.1
done
if [[ $running_already -eq 1 ]]; then
    ports="$ORVY_DATA_ROOT/demo/ports.env"
    pulse=$(awk -F= '$1=="PULSE_SERVER"{print substr($0, 14)}' "$ports" 2>/dev/null || true)
else
    seed_tones "$ORVY_DATA_ROOT"
    pulse=$(awk -F= '$1=="PULSE_SERVER"{print substr($0, 14)}' "$out")
fi
[[ -n "$pulse" ]] && export PULSE_SERVER="$pulse"

if [[ -n "${DISPLAY:-}" ]]; then
    if [[ $running_already -eq 1 ]]; then
        echo "Using the demo installation that runs already in $ORVY_DATA_ROOT"
    fi
    echo "Demo installation on 127.0.0.1: log in as demo / demo; ring the door with scripts/demo/ring.sh"
    status=0
    "$program" "${args[@]}" || status=$?
    exit "$status"
fi
if [[ $running_already -eq 1 ]]; then
    echo "run-client: the tour needs a demo installation of its own; stop the one in $ORVY_DATA_ROOT first" >&2
    exit 1
fi
# No display: the driver's tour under an X server of its own, with screenshots.
screens="$ORVY_DATA_ROOT/screens"
mkdir -p "$screens"
echo "No display: the demo's tour runs on an X server of its own and saves its screens in $screens"
python3 "$top/cmake/gui-test/run_under_xvfb.py" --tray -- \
    python3 "$top/tools/demo/main_road.py" --tour --program "$program" --screens "$screens"
