#!/usr/bin/env bash
# Rings the demo client from its door station: a door call from the "Front door" (7001 unless
# a door number is given) to the client's SIP port in the demo settings. While the call lasts
# and the client has asked for the door's video, the demo installation streams the door camera
# (a test pattern) to the port the client gave it. When the call is over, the installation
# records it as an installation does: a journal entry and the door's picture (the client's
# Photos tab). Unanswered, the door gives up 60 s after it rang. Ends with the door station's
# status: 0 once the client answered and hung up, or once the door gave up.
#   scripts/demo/ring.sh [door number]
# The demo's data root: $ORVY_DATA_ROOT, else $ORVY_DEMO_ROOT, else <build>/demo.
# With RING_LOG_DIR the door station's log and its SIP messages (door-messages.log) stay in
# that folder; otherwise they go with the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="${BUILD_DIR:-$top/build-release}"
root="${ORVY_DATA_ROOT:-${ORVY_DEMO_ROOT:-$build/demo}}"
door="${1:-7001}"
ini="$root/Orvy/Orvy.ini"
ports="$root/demo/ports.env"
[[ -r "$ini" && -r "$ports" ]] || { echo "ring: no demo installation in $root" >&2; exit 2; }
# A running demo holds its lock; the ports of one that ended lead nowhere.
if [[ ! -e "$root/demo/lock" ]] || flock -n "$root/demo/lock" true; then
    echo "ring: the demo installation in $root does not run (start it with scripts/run-client.sh --demo)" >&2
    exit 2
fi
[[ "$door" =~ ^[0-9]+$ ]] || { echo "ring: a door number is digits" >&2; exit 2; }

sip_port=$(awk -F= '/^\[/{g=$0} g=="[sip]" && $1=="localport"{print $2}' "$ini")
user=$(awk -F= '/^\[/{g=$0} g=="[rpc]" && $1=="user"{print $2}' "$ini")
rpc_port=$(awk -F= '$1=="RPC_PORT"{print $2}' "$ports")
[[ -n "$sip_port" && -n "$rpc_port" ]] || { echo "ring: ports missing in $ini / $ports" >&2; exit 2; }

free_udp_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# sipp binds its media port and the one two above it (audio and video RTP): both free.
free_media_port() {
    python3 -c '
import socket
for _ in range(100):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as audio, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as video:
        audio.bind(("127.0.0.1", 0))
        port = audio.getsockname()[1]
        try:
            video.bind(("127.0.0.1", port + 2))
        except OSError:
            continue
        print(port)
        break
'
}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvy-ring-XXXXXX")
logs="${RING_LOG_DIR:-$work}"
mkdir -p "$logs"
door_pid=""
cleanup() {
    [[ -n "$door_pid" ]] && kill "$door_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The call's id (its SIP Call-ID): the installation's journal entry and picture carry it.
call_id=$(cat /proc/sys/kernel/random/uuid)
echo "ring: door $door calls the client at 127.0.0.1:$sip_port"
# A port that another program takes between its pick and sipp's bind ends sipp at once, before
# its INVITE: the door station starts again on other ports.
for attempt in 1 2 3 4 5; do
    rm -f "$logs/door-errors.log" "$logs/door-messages.log" "$logs/door-actions.log"
    sipp -sf "$top/tools/demo/door_station.xml" -set door "$door" -s "${user:-demo}" \
        -i 127.0.0.1 -p "$(free_udp_port)" -mp "$(free_media_port)" -m 1 -nostdin \
        -cid_str "$call_id" \
        -trace_err -error_file "$logs/door-errors.log" \
        -trace_msg -message_file "$logs/door-messages.log" \
        -trace_logs -log_file "$logs/door-actions.log" \
        "127.0.0.1:$sip_port" > "$logs/door.log" 2>&1 &
    door_pid=$!
    status=0
    wait "$door_pid" || status=$?
    door_pid=""
    if (( status != 0 )) && [[ ! -s "$logs/door-messages.log" ]] &&
        grep -q "Unable to bind" "$logs/door-errors.log" 2>/dev/null; then
        echo "ring: the door station's ports were taken (attempt $attempt):" \
            "$(grep -m1 "Unable to bind" "$logs/door-errors.log" | cut -f3-)"
        continue
    fi
    break
done
echo "ring: the door station ended with $status"

# The installation's record of the call.
state=MISSED
grep -qx "answered" "$logs/door-actions.log" 2>/dev/null && state=ACCEPTED
python3 - "$rpc_port" "$door" "$call_id" "$state" <<'PY'
import json, sys, urllib.error, urllib.request
port, door, call_id, state = sys.argv[1:]
order = json.dumps({"doorCall": {"door": door, "callId": call_id, "state": state}}).encode()
try:
    urllib.request.urlopen(urllib.request.Request(
        "http://127.0.0.1:%s/_control" % port, data=order,
        headers={"Content-Type": "application/json"}), timeout=10).read()
except urllib.error.HTTPError as error:
    reason = error.read().decode(errors="replace")
    sys.stderr.write("ring: the installation did not record the call: %s\n" % reason)
except OSError as error:
    sys.stderr.write("ring: the installation did not record the call: %s\n" % error)
PY
exit "$status"
