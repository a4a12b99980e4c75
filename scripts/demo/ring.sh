#!/usr/bin/env bash
# Rings the demo client from its door station: a door call from the "Front door" (7001 unless
# a door number is given) to the client's SIP port in the demo settings. While the call lasts
# and the client has asked for the door's video, the door camera (a test pattern) streams to
# the port the client gave the installation. Ends with the door station's status: 0 once the
# client answered and hung up.
#   scripts/demo/ring.sh [door number]
# The demo's data root: $ORVY_DATA_ROOT, else $ORVY_DEMO_ROOT, else <build>/demo.
# With RING_LOG_DIR the door station's log, its SIP messages (door-messages.log) and the
# camera's log stay in that folder; otherwise they go with the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="${BUILD_DIR:-$top/build-release}"
root="${ORVY_DATA_ROOT:-${ORVY_DEMO_ROOT:-$build/demo}}"
door="${1:-7001}"
ini="$root/Orvy/Orvy.ini"
ports="$root/demo/ports.env"
[[ -r "$ini" && -r "$ports" ]] || { echo "ring: no demo installation in $root" >&2; exit 2; }
[[ "$door" =~ ^[0-9]+$ ]] || { echo "ring: a door number is digits" >&2; exit 2; }

sip_port=$(awk -F= '/^\[/{g=$0} g=="[sip]" && $1=="localport"{print $2}' "$ini")
user=$(awk -F= '/^\[/{g=$0} g=="[rpc]" && $1=="user"{print $2}' "$ini")
rpc_port=$(awk -F= '$1=="RPC_PORT"{print $2}' "$ports")
[[ -n "$sip_port" && -n "$rpc_port" ]] || { echo "ring: ports missing in $ini / $ports" >&2; exit 2; }

free_udp_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvy-ring-XXXXXX")
logs="${RING_LOG_DIR:-$work}"
mkdir -p "$logs"
door_pid=""
camera_pid=""
cleanup() {
    [[ -n "$camera_pid" ]] && kill "$camera_pid" 2>/dev/null || true
    [[ -n "$door_pid" ]] && kill "$door_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

sipp -sf "$top/tools/demo/door_station.xml" -set door "$door" -s "${user:-demo}" \
    -i 127.0.0.1 -p "$(free_udp_port)" -mp "$(free_udp_port)" -m 1 -nostdin \
    -trace_err -error_file "$logs/door-errors.log" \
    -trace_msg -message_file "$logs/door-messages.log" \
    "127.0.0.1:$sip_port" > "$logs/door.log" 2>&1 &
door_pid=$!
echo "ring: door $door calls the client at 127.0.0.1:$sip_port"

# The door's video port, once the client has asked the installation for the stream.
video_port=""
deadline=$((SECONDS + 90))
while kill -0 "$door_pid" 2>/dev/null && [[ -z "$video_port" ]] && ((SECONDS < deadline)); do
    video_port=$(python3 - "$rpc_port" "$door" <<'PY' 2>/dev/null || true
import json, sys, urllib.request
state = json.load(urllib.request.urlopen(
    "http://127.0.0.1:%s/_control/state" % sys.argv[1], timeout=2))
port = state.get("effects", {}).get("streams", {}).get(sys.argv[2])
if isinstance(port, int):
    print(port)
PY
)
    [[ -n "$video_port" ]] || sleep 0.3
done
if [[ -n "$video_port" ]]; then
    echo "ring: door camera to 127.0.0.1:$video_port"
    gst-launch-1.0 -q videotestsrc is-live=true \
        ! video/x-raw,format=I420,width=720,height=576,framerate=25/1 \
        ! jpegenc ! rtpjpegpay pt=26 ! udpsink host=127.0.0.1 port="$video_port" \
        > "$logs/camera.log" 2>&1 &
    camera_pid=$!
fi

status=0
wait "$door_pid" || status=$?
door_pid=""
echo "ring: the door station ended with $status"
exit "$status"
