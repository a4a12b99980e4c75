#!/usr/bin/env bash
# Installs what the client needs, builds it optimised and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="${BUILD_DIR:-$top/build-release}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVO_BUILD_TESTS=OFF
if ! cmake --build "$build" --target help | grep -q '^orvy:'; then
    echo "run-client: the client program (orvy) is not part of this tree yet; the libraries are built." >&2
    cmake --build "$build" -j"$(nproc)"
    exit 1
fi
cmake --build "$build" -j"$(nproc)" --target orvy
exec "$build/desktop_client/orvy/orvy" "$@"
