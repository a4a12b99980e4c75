#!/usr/bin/env bash
# Installs what the client needs, builds it optimised and starts it.
#   scripts/run-client.sh [--demo] [client arguments]
# With --demo, or when the user's settings name no server ("rpc"/"server"), it starts the demo
# installation on loopback first (tools/demo) with a data root of its own
# ($ORVY_DEMO_ROOT, else <build>/demo), so the user's own settings stay untouched. Otherwise
# it adds the tones that the user's data root lacks (never overwriting one) and runs the client.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo=0
args=()
for arg in "$@"; do
    if [[ "$arg" == "--demo" ]]; then demo=1; else args+=("$arg"); fi
done
"$top/scripts/install-deps.sh"
build="${BUILD_DIR:-$top/build-release}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVO_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target orvy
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
    seed_tones "$user_root"
    exec "$program" "${args[@]}"
fi

# ---- the demo
export ORVY_DATA_ROOT="${ORVY_DEMO_ROOT:-$build/demo}"
mkdir -p "$ORVY_DATA_ROOT/demo"
sound=()
pactl info > /dev/null 2>&1 || sound=(--sound)
out="$ORVY_DATA_ROOT/demo/launcher.out"
python3 "$top/tools/demo/demo_installation.py" --root "$ORVY_DATA_ROOT" --build "$build" \
    "${sound[@]}" > "$out" &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true; wait "$launcher" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
deadline=$((SECONDS + 180))
until grep -qx READY "$out"; do
    if ! kill -0 "$launcher" 2>/dev/null || ((SECONDS >= deadline)); then
        echo "run-client: the demo installation did not start" >&2
        exit 1
    fi
    sleep 0.2
done
pulse=$(awk -F= '$1=="PULSE_SERVER"{print substr($0, 14)}' "$out")
[[ -n "$pulse" ]] && export PULSE_SERVER="$pulse"

if [[ -n "${DISPLAY:-}" ]]; then
    echo "Demo installation on 127.0.0.1: log in as demo / demo; ring the door with scripts/demo/ring.sh"
    status=0
    "$program" "${args[@]}" || status=$?
    exit "$status"
fi
# No display: the driver's tour under an X server of its own, with screenshots.
screens="$ORVY_DATA_ROOT/screens"
mkdir -p "$screens"
echo "No display: the demo's tour runs on an X server of its own and saves its screens in $screens"
python3 "$top/cmake/gui-test/run_under_xvfb.py" --tray -- \
    python3 "$top/tools/demo/main_road.py" --tour --program "$program" --screens "$screens"
