#!/usr/bin/env python3
"""Plays the installation's server on loopback for the client's end-to-end tests.

This file is written from the protocol description, not from the client's code: it computes
every hash, nonce check, key agreement and encryption on its own, so that a fault the client
would agree with itself about shows up as a refused login or a failed call.

Served today: the secured JSON-RPC side (login handshake with its nonce, key exchange and
password hash, per-call signature check, and the server methods the client calls).

Usage:
    installation_sim.py [--data data.json] --rpc-port 0 [--rest-port 0 [--rest-control-port 0]
        [--pki dir] [--init-port 0 --ca-port 0 --finder-port 0] [--mqtt-port 0 [--mqtt-tls-port 0]]]

The REST gateway is rest_sim.py and gateway_sim.py, the MQTT broker mqtt_sim.py (their own
notes tell their orders).

A port of 0 takes a free port; the chosen port is printed on standard output as
"RPC_PORT=<n>" once the server listens. Every listener sets SO_REUSEADDR, so a simulator
started again with the ports of one that was killed binds them even while connections of the
old one linger in TIME_WAIT; a port that another process holds ends the start with an error.
Temporary files (the broker's) go below $TMPDIR. Tests drive the simulator through the control path
"/_control" on the same port:

    POST /_control {"misbehave": {"<method or *>": "<mode>"}}   set misbehaviour
    POST /_control {"clear": true}                              no misbehaviour, no records;
                                                                a request still delayed from
                                                                before is dropped unanswered
                                                                and has no effect
    POST /_control {"data": {...}}                              replace top-level data keys
    POST /_control {"dropSessions": true}                       forget every login, as a
                                                                restarted server does: the
                                                                next signed call answers -2
    POST /_control {"doorCall": {"door": "<number>",            a door call that the
                                 "callId": "<text>",            installation put through to
                                 "state": "<journal state>"}}   the client (its door station
                                                                calls the client directly
                                                                here): recorded as below
    GET  /_control/requests                                     recorded requests
    GET  /_control/requests?atLeast=<n>&waitMs=<ms>             the same, once n requests are
                                                                recorded (or after ms)
    GET  /_control/state                                        sessions (with their session
                                                                keys: a test tool only) and
                                                                effects (door openings, ...)

The data file holds "users" (user, password, per-user "config" overrides with "sipPassword"
in the clear, "accountInUse"), "config", "doors", "cameras", "images", "serverName",
"serverVersion", "time", "videoStreams" (by door number), "maxVideoStreams" and
"cameraPictures" (by door or camera number: the still, a base64 JPEG, that the camera gives
for a picture); see sample_data.json. Values go out as they stand, so a data file can also
carry broken ones.

Door pictures, as an installation stores them: a snapshot ("takeSnapshot") of a door with
video or of a camera, and a door call reported with "doorCall", store the camera's still (when
"cameraPictures" has one) as a new image of the image list, named after the door or camera,
with the local time and the call's id as its "uuid" (the call id itself when it is a UUID,
else a UUID made from it, so that the pictures of one call share it; a new one without a
call). A door call also adds its entry to the gateway's call journal (a DOORCALL, INCOMING,
with the state given: "ACCEPTED", "MISSED" or "REFUSED"). Either way the journal change notice
goes out through the broker (see gateway_sim.py), which makes a client read the journal and the
image list again.

Misbehaviour modes: "no-status", "status:<n>", "text-status", "malformed", "rpc-error",
"null-result", "result-not-object", "wrong-id", "http-500", "no-reply", "drop",
"drop-once" (as "drop", for the first matching request only),
"nth:<n>:<mode>" (the mode for the n-th matching request from the moment it is set, counted
from 1, then no misbehaviour for that key; the requests before it are served normally),
"forge-signature" (the signature check fails), "bad-server-key" (reqSecret answers with an
invalid public value), "short-server-key" (reqSecret answers with 16 bytes),
"set:<JSON object>" (these members replace those of the result), "deep-nesting" (a result
nested deeper than any JSON reader allows), "raw:<text>" (the text is the whole reply body),
"delay:<ms>" (the request is recorded at once, handled and answered normally after ms
milliseconds), "pad:<n>" (a well-formed reply padded to exactly n bytes of body), "pad-unsized:<n>" (the same
without Content-Length, ended by closing the connection), "trickle:<n>:<ms>" (a well-formed
reply padded to n bytes: status line and headers at once, then the body one byte every ms
milliseconds; how far it got is recorded in the effects under "trickles").

What a server checks is checked here: the envelope (id 1, compact body with its line feed),
the form of every client nonce, the signature of every signed call (with the empty key or a
previous session key for the nonce request), single use of server and client nonces, the
password hash of the key exchange, a 256-bit safe-prime group whose generator and client value
lie in the subgroup of order q, and that unsigned methods carry no signature.
"""

import argparse
import base64
import copy
import hashlib
import json
import os
import re
import secrets
import signal
import socket
import string
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms

try:  # newer releases keep CFB among the "decrepit" modes
    from cryptography.hazmat.decrepit.ciphers.modes import CFB
except ImportError:
    from cryptography.hazmat.primitives.ciphers.modes import CFB

# Result codes of the JSON-RPC methods.
OK = 0
NOLOGIN = -2
INVID = -3
NOT_IN_SYNC = -6
INVSIGNATURE = -7
CANTEXECUTE = -11
INVLOGIN = -13
INV_CLIENT_TYPE = -15
INVALID_DATA = -17
ACC_IN_USE = -18
# The reason of a video subscription refused because the server runs its most streams.
VIDEO_STREAM_LIMIT_REASON = 10107

UNSIGNED_METHODS = {"reqNonce", "reqSecret", "accountInUse", "rpcPing"}
VALID_CLIENT_TYPES = {1, 2, 3, 4, 5, 6}
NONCE_ALPHABET = string.ascii_letters + string.digits
UUID_RE = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")
DECIMAL_WITH_STOP_RE = re.compile(r"^[1-9][0-9]*\.$")
CNONCE_RE = re.compile(r"^[A-Za-z0-9]{10}$")
GROUP_BITS = 256


# ---- compact JSON text exactly as the client's writer produces it ---------------------------

def _quote(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\b":
            out.append("\\b")
        elif ch == "\f":
            out.append("\\f")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif code < 0x20:
            out.append("\\u%04x" % code)
        elif code < 0x80:
            out.append(ch)
        elif code <= 0xFFFF:
            out.append("\\u%04x" % code)
        else:
            code -= 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF)))
    out.append('"')
    return "".join(out)


def compact_json(value):
    """Compact text: no white space, object members in ascending byte order of their names."""
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return _quote(value)
    if isinstance(value, list):
        return "[" + ",".join(compact_json(v) for v in value) + "]"
    if isinstance(value, dict):
        keys = sorted(value.keys(), key=lambda k: k.encode("utf-8"))
        return "{" + ",".join(_quote(k) + ":" + compact_json(value[k]) for k in keys) + "}"
    raise TypeError("cannot write %r" % (value,))


# ---- cryptography of the login ----------------------------------------------------------

def sha256_hex(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest().upper()


def new_nonce(length=16):
    return "".join(secrets.choice(NONCE_ALPHABET) for _ in range(length))


def encrypt_for_session(session_key_b64, plaintext):
    """AES-256-CFB (full-block feedback, all-zero IV) under SHA-256 of the agreed bytes."""
    key = hashlib.sha256(base64.b64decode(session_key_b64)).digest()
    encryptor = Cipher(algorithms.AES(key), CFB(b"\0" * 16)).encryptor()
    data = encryptor.update(plaintext.encode("utf-8")) + encryptor.finalize()
    return base64.b64encode(data).decode("ascii")


def parse_decimal_with_stop(text):
    if not isinstance(text, str) or not DECIMAL_WITH_STOP_RE.match(text):
        return None
    return int(text[:-1])


class KeyExchangeError(Exception):
    pass


def is_probable_prime(n, rounds=40):
    """Miller-Rabin with random bases."""
    if n < 2:
        return False
    for small in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % small == 0:
            return n == small
    d, r = n - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for _ in range(rounds):
        x = pow(2 + secrets.randbelow(n - 3), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def server_key_exchange(prim_p, root_g, client_pkey_b64):
    """Server half of the Diffie-Hellman exchange; returns (own public b64, session key b64).

    The group must be a 256-bit safe prime p = 2q + 1 with g generating the subgroup of order
    q, and the client's value must lie in that subgroup."""
    p = parse_decimal_with_stop(prim_p)
    g = parse_decimal_with_stop(root_g)
    if p is None or g is None or p.bit_length() != GROUP_BITS:
        raise KeyExchangeError("bad group")
    q = (p - 1) // 2
    if not is_probable_prime(p) or not is_probable_prime(q):
        raise KeyExchangeError("p is no safe prime")
    if not (1 < g < p - 1) or pow(g, q, p) != 1:
        raise KeyExchangeError("g does not generate the subgroup of order q")
    size = (p.bit_length() + 7) // 8
    try:
        client_bytes = base64.b64decode(client_pkey_b64, validate=True)
    except (ValueError, TypeError):
        raise KeyExchangeError("pKey is no Base64")
    if len(client_bytes) != size:
        raise KeyExchangeError("pKey has %d bytes, expected %d" % (len(client_bytes), size))
    client_public = int.from_bytes(client_bytes, "big")
    if not (1 < client_public < p - 1) or pow(client_public, q, p) != 1:
        raise KeyExchangeError("pKey out of range")
    private = 1 + secrets.randbelow(q - 1)
    own_public = pow(g, private, p)
    agreed = pow(client_public, private, p)
    return (base64.b64encode(own_public.to_bytes(size, "big")).decode("ascii"),
            base64.b64encode(agreed.to_bytes(size, "big")).decode("ascii"))


# ---- the installation -----------------------------------------------------------------------

class Reply:
    """What the dispatcher hands back: a result object, or a raw misbehaviour."""

    def __init__(self, result=None, status=OK):
        self.result = dict(result or {})
        self.result["statusCode"] = status


class Installation:
    def __init__(self, data):
        self.lock = threading.Lock()
        self.recorded = threading.Condition(self.lock)  # a request was recorded
        self.data = data
        self.misbehaviour = {}
        self.nth_seen = {}        # misbehaviour key -> matching requests seen by its "nth:"
        self.generation = 0       # counts the clears: a delayed request of an earlier one is dropped
        self.active_mode = None   # the mode that applies to the request being served
        self.requests = []
        self.sessions = {}        # user -> session dict
        self.past_keys = {}       # user -> every session key the user had
        self.pending_nonces = {}  # user -> (nonce, machineId)
        self.effects = {"doorOpenings": [], "lightSwitches": 0, "snapshots": [],
                        "streams": {}, "calls": {}, "logouts": 0, "trickles": []}
        self.gateway = None       # the REST gateway (gateway_sim.py) when it runs

    # -- helpers
    def user_record(self, name):
        for user in self.data.get("users", []):
            if user.get("user") == name:
                return user
        return None

    def door_by_number(self, number):
        for door in self.data.get("doors", []):
            if door.get("number") == number:
                return door
        return None

    def camera_by_number(self, number):
        for camera in self.data.get("cameras", []):
            if camera.get("number") == number:
                return camera
        return None

    @staticmethod
    def call_uuid(call_id):
        """The id that a call's pictures and journal entry carry: the call id when it is a
        UUID, else one made from it; a new one for no call."""
        if not call_id:
            return str(uuid.uuid4())
        if UUID_RE.match(call_id):
            return call_id.lower()
        return str(uuid.uuid5(uuid.NAMESPACE_URL, "call:" + call_id))

    def store_picture(self, number, name, call_uuid):
        """The camera's still as a new image; False when the data names no still for it."""
        content = self.data.get("cameraPictures", {}).get(number)
        if not isinstance(content, str) or not content:
            return False
        images = self.data.setdefault("images", [])
        ids = [image.get("id") for image in images if isinstance(image.get("id"), int)]
        images.append({"id": max(ids, default=0) + 1, "name": name,
                       "time": time.strftime("%Y-%m-%d %H:%M:%S"), "uuid": call_uuid,
                       "content": content})
        return True

    def journal_changed(self, entry=None):
        """Adds the entry to the gateway's journal (when given) and publishes the journal change
        notice; nothing without a gateway."""
        gateway = self.gateway
        if gateway is None:
            return
        with gateway.lock:
            if entry is not None:
                entry = dict(entry, id=gateway.new_id("j"))
                gateway.journal.append(entry)
            gateway.journal_changed()
            topics = gateway.take_notices()
        gateway.publish(topics)

    def door_call(self, order):
        """A door call that the installation put through: its journal entry and picture."""
        if not isinstance(order, dict):
            raise ValueError("doorCall takes an object")
        number, call_id, state = order.get("door"), order.get("callId", ""), order.get("state")
        door = self.door_by_number(number) if isinstance(number, str) else None
        if door is None:
            raise ValueError("doorCall: no door %r" % (number,))
        if not isinstance(call_id, str) or state not in ("ACCEPTED", "MISSED", "REFUSED"):
            raise ValueError("doorCall: a callId text and a state ACCEPTED, MISSED or REFUSED")
        call_uuid = self.call_uuid(call_id)
        if door.get("hasVideo"):
            self.store_picture(number, door.get("name", number), call_uuid)
        self.journal_changed({"callId": call_uuid, "callType": "DOORCALL",
                              "callDirection": "INCOMING", "callNumber": number,
                              "groupAcceptPartnerCallNumber": "",
                              "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                              "state": state})
        return call_uuid

    def current_mode(self, method):
        """The misbehaviour for this request; one-shot modes are used up by it."""
        key = method if self.misbehaviour.get(method) else "*"
        mode = self.misbehaviour.get(key)
        if mode and mode.startswith("nth:"):
            _, n, inner = mode.split(":", 2)
            seen = self.nth_seen.get(key, 0) + 1
            if seen < int(n):
                self.nth_seen[key] = seen
                return None
            self.misbehaviour.pop(key, None)
            self.nth_seen.pop(key, None)
            mode = inner
        if mode == "drop-once":
            self.misbehaviour.pop(key, None)
            mode = "drop"
        return mode

    def state(self):
        return {"sessions": {u: {"machineId": s["machineId"], "clientType": s["clientType"],
                                 "sessionKey": s["key"]}
                             for u, s in self.sessions.items()},
                "effects": self.effects}

    # -- signature check of a signed call
    def check_signature(self, method, params, allowed_keys):
        user = params.get("user")
        cnonce = params.get("cnonce")
        given = params.get("hash")
        if not isinstance(user, str) or not isinstance(cnonce, str) or not isinstance(given, str):
            return INVSIGNATURE
        if not CNONCE_RE.match(cnonce):
            return INVSIGNATURE
        unsigned = {k: v for k, v in params.items() if k != "hash"}
        text = compact_json(unsigned) + "\n"
        if "forge-signature" in (self.misbehaviour.get(method), self.misbehaviour.get("*"),
                                 self.active_mode):
            return INVSIGNATURE
        for key in allowed_keys:
            if sha256_hex(cnonce + text + key) == given:
                return OK
        return INVSIGNATURE

    def signed_session(self, method, params):
        """The caller's session once the signature holds, else (None, status)."""
        user = params.get("user")
        session = self.sessions.get(user) if isinstance(user, str) else None
        if session is None:
            return None, NOLOGIN
        status = self.check_signature(method, params, [session["key"]])
        if status != OK:
            return None, status
        if params["cnonce"] in session["cnonces"]:
            return None, INVSIGNATURE  # replayed client nonce
        session["cnonces"].add(params["cnonce"])
        return session, OK

    # -- dispatch
    def dispatch(self, method, params):
        if method == "rpcPing":
            return Reply()
        if method == "accountInUse":
            return self.account_in_use(params)
        if method == "reqNonce2":
            return self.req_nonce2(params)
        if method == "reqSecret":
            return self.req_secret(params)
        handler = SIGNED_METHODS.get(method)
        if handler is None:
            return None
        session, status = self.signed_session(method, params)
        if session is None:
            return Reply(status=status)
        return handler(self, session, params)

    def account_in_use(self, params):
        user = params.get("user")
        machine = params.get("machineId")
        if "hash" in params or "cnonce" in params:
            return Reply(status=INVALID_DATA)
        record = self.user_record(user)
        if record is None or not isinstance(machine, str):
            return Reply(status=INVLOGIN)
        if record.get("accountInUse"):
            return Reply(status=ACC_IN_USE)
        session = self.sessions.get(user)
        if session is not None and session["machineId"] != machine:
            return Reply(status=ACC_IN_USE)
        return Reply()

    def req_nonce2(self, params):
        user = params.get("user")
        record = self.user_record(user)
        if record is None:
            return Reply(status=INVLOGIN)
        if set(params.keys()) != {"user", "clientType", "machineId", "cnonce", "hash"}:
            return Reply(status=INVALID_DATA)
        client_type = params.get("clientType")
        if not isinstance(client_type, int) or isinstance(client_type, bool) \
                or client_type not in VALID_CLIENT_TYPES:
            return Reply(status=INV_CLIENT_TYPE)
        # A first login signs with the empty key, a repeated one with the previous key (also
        # after a logout or when another login has replaced that session).
        keys = [""] + sorted(self.past_keys.get(user, set()))
        status = self.check_signature("reqNonce2", params, keys)
        if status != OK:
            return Reply(status=status)
        nonce = new_nonce()
        self.pending_nonces[user] = (nonce, params["machineId"], client_type)
        return Reply({"nonce": nonce})

    def req_secret(self, params):
        if set(params.keys()) != {"user", "cnonce", "rootG", "primP", "pKey", "hash"}:
            return Reply(status=INVALID_DATA)
        user = params["user"]
        record = self.user_record(user)
        pending = self.pending_nonces.pop(user, None)  # a nonce serves one attempt only
        if record is None or pending is None:
            return Reply(status=NOLOGIN)
        nonce, machine, client_type = pending
        if not all(isinstance(params[k], str) for k in params) \
                or not CNONCE_RE.match(params["cnonce"]):
            return Reply(status=INVALID_DATA)
        expected = sha256_hex(user + params["cnonce"] + params["pKey"] + params["rootG"]
                              + params["primP"] + nonce + sha256_hex(record["password"]))
        if expected != params["hash"]:
            return Reply(status=INVLOGIN)
        try:
            own_public, session_key = server_key_exchange(params["primP"], params["rootG"],
                                                          params["pKey"])
        except KeyExchangeError:
            return Reply(status=INVALID_DATA)
        mode = self.active_mode
        if mode == "bad-server-key":
            p = parse_decimal_with_stop(params["primP"])
            size = (p.bit_length() + 7) // 8
            own_public = base64.b64encode((p - 1).to_bytes(size, "big")).decode("ascii")
        elif mode == "short-server-key":
            own_public = base64.b64encode(secrets.token_bytes(16)).decode("ascii")
        self.past_keys.setdefault(user, set()).add(session_key)
        self.sessions[user] = {"key": session_key, "machineId": machine,
                               "clientType": client_type, "cnonces": set(),
                               "doorNonce": ""}
        return Reply({"pKey": own_public})


# ---- signed methods -----------------------------------------------------------------------

def m_logout(inst, session, params):
    inst.sessions.pop(params["user"], None)
    inst.effects["logouts"] += 1
    return Reply()


def m_req_config(inst, session, params):
    config = copy.deepcopy(inst.data.get("config", {}))
    record = inst.user_record(params["user"]) or {}
    config.update(copy.deepcopy(record.get("config", {})))
    sip_password = config.pop("sipPassword", "")
    if "password" not in config:  # a data file may put a raw value there on purpose
        config["password"] = encrypt_for_session(session["key"], sip_password)
    return Reply(config)


def m_req_door_list(inst, session, params):
    return Reply({"door": copy.deepcopy(inst.data.get("doors", []))})


def m_req_cam_list(inst, session, params):
    return Reply({"cam": copy.deepcopy(inst.data.get("cameras", []))})


def m_req_image_list(inst, session, params):
    pictures = []
    for image in inst.data.get("images", []):
        pictures.append({k: image.get(k) for k in ("id", "time", "name", "uuid")})
    return Reply({"pictures": pictures})


def _image_by_id(inst, params):
    image_id = params.get("id")
    if not isinstance(image_id, int) or isinstance(image_id, bool):
        return None, INVALID_DATA
    for image in inst.data.get("images", []):
        if image.get("id") == image_id:
            return image, OK
    return None, INVID


def m_req_image(inst, session, params):
    image, status = _image_by_id(inst, params)
    if image is None:
        return Reply(status=status)
    return Reply({"id": image.get("id"), "time": image.get("time"),
                  "displayName": image.get("name"), "content": image.get("content", ""),
                  "uuid": image.get("uuid")})


def m_del_image(inst, session, params):
    image, status = _image_by_id(inst, params)
    if image is None:
        return Reply(status=status)
    inst.data["images"].remove(image)
    return Reply()


def m_del_all_images(inst, session, params):
    inst.data["images"] = []
    return Reply()


def m_req_server_version(inst, session, params):
    return Reply({"serverName": inst.data.get("serverName", ""),
                  "serverVersion": inst.data.get("serverVersion", "")})


def m_req_time_config(inst, session, params):
    return Reply(copy.deepcopy(inst.data.get("time", {})))


def m_req_video_stream(inst, session, params):
    ruser = params.get("ruser")
    port = params.get("port")
    if not isinstance(ruser, str) or not isinstance(port, int) or not 0 < port < 65536:
        return Reply({"reason": 0}, INVALID_DATA)
    streams = inst.data.get("videoStreams", {}).get(ruser)
    if streams is None:
        return Reply({"reason": 0}, INVID)
    active = inst.effects["streams"]
    if ruser not in active and len(active) >= inst.data.get("maxVideoStreams", 1):
        return Reply({"reason": VIDEO_STREAM_LIMIT_REASON}, CANTEXECUTE)
    active[ruser] = port
    return Reply({"vidStream": copy.deepcopy(streams)})


def m_stop_video_stream(inst, session, params):
    ruser = params.get("ruser")
    if inst.effects["streams"].pop(ruser, None) is None:
        return Reply(status=INVID)
    return Reply()


def m_start_call(inst, session, params):
    caller = params.get("callerDeviceId")
    callee = params.get("calleeExtension")
    if not isinstance(caller, str) or not UUID_RE.match(caller) or not isinstance(callee, str):
        return Reply(status=INVALID_DATA)
    known = {d.get("number") for d in inst.data.get("doors", [])}
    known |= {u.get("config", {}).get("number") for u in inst.data.get("users", [])}
    if callee not in known:
        return Reply(status=INVID)
    call_id = str(uuid.uuid4())
    inst.effects["calls"][call_id] = {"caller": caller, "callee": callee}
    return Reply({"callId": call_id})


def m_end_call(inst, session, params):
    caller = params.get("callerDeviceId")
    call = inst.effects["calls"].get(params.get("callId"))
    if call is None or call["caller"] != caller:
        return Reply(status=INVID)
    del inst.effects["calls"][params["callId"]]
    return Reply()


def m_open_door2(inst, session, params):
    ruser = params.get("ruser")
    nonce = params.get("nonce")
    next_nonce = new_nonce()
    expected = session["doorNonce"]
    session["doorNonce"] = next_nonce
    if inst.door_by_number(ruser) is None:
        return Reply({"nonce": next_nonce}, INVID)
    if not expected or nonce != expected:
        return Reply({"nonce": next_nonce}, NOT_IN_SYNC)
    inst.effects["doorOpenings"].append(ruser)
    return Reply({"nonce": next_nonce})


def m_switch_light(inst, session, params):
    inst.effects["lightSwitches"] += 1
    return Reply()


def m_take_snapshot(inst, session, params):
    ruser = params.get("ruser")
    uid = params.get("uid")
    door = inst.door_by_number(ruser)
    source = door if door is not None and door.get("hasVideo") else inst.camera_by_number(ruser)
    if source is None or not isinstance(uid, str):
        return Reply(status=INVID)
    inst.effects["snapshots"].append({"ruser": ruser, "uid": uid})
    if inst.store_picture(ruser, source.get("name", ruser), inst.call_uuid(uid)):
        inst.journal_changed()
    return Reply()


SIGNED_METHODS = {
    "logout": m_logout,
    "reqConfig": m_req_config,
    "reqDoorList": m_req_door_list,
    "reqCamList": m_req_cam_list,
    "reqImageList": m_req_image_list,
    "reqImage": m_req_image,
    "delImage": m_del_image,
    "delAllImages": m_del_all_images,
    "reqServerVersion": m_req_server_version,
    "reqTimeConfig": m_req_time_config,
    "reqVideoStreamWithPort": m_req_video_stream,
    "stopVideoStream": m_stop_video_stream,
    "startCall": m_start_call,
    "endCall": m_end_call,
    "openDoor2": m_open_door2,
    "switchLight": m_switch_light,
    "takeSnapshot": m_take_snapshot,
}


# ---- HTTP side ------------------------------------------------------------------------------

def well_formed_request(request, body):
    """A request as the client's JSON-RPC library sends it: the id 1, version "2.0", a method
    name, a parameter object, and the body its compact text followed by one line feed."""
    return (isinstance(request, dict)
            and set(request.keys()) == {"id", "jsonrpc", "method", "params"}
            and type(request["id"]) is int and request["id"] == 1
            and request["jsonrpc"] == "2.0"
            and isinstance(request["method"], str)
            and isinstance(request["params"], dict)
            and body == compact_json(request) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "InstallationSim/1"

    def setup(self):
        super().setup()
        # Headers and body leave in two writes; without this the second one waits for the
        # client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("sim: " + (fmt % args) + "\n")

    def _send(self, code, body, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", errors="replace")

    def do_GET(self):
        inst = self.server.installation
        url = urllib.parse.urlsplit(self.path)
        with inst.lock:
            if url.path == "/_control/requests":
                query = urllib.parse.parse_qs(url.query)
                at_least = int(query.get("atLeast", ["0"])[0])
                wait_ms = int(query.get("waitMs", ["0"])[0])
                inst.recorded.wait_for(lambda: len(inst.requests) >= at_least, wait_ms / 1000.0)
                return self._send(200, json.dumps(inst.requests))
            if self.path == "/_control/state":
                return self._send(200, json.dumps(inst.state()))
        self._send(404, "{}")

    def do_POST(self):
        body = self._read_body()
        if self.path.startswith("/_control"):
            return self._control(body)
        return self._rpc(body)

    def _control(self, body):
        inst = self.server.installation
        try:
            order = json.loads(body)
        except ValueError:
            return self._send(400, '{"error":"no JSON"}')
        with inst.lock:
            if order.get("clear"):
                inst.generation += 1
                inst.misbehaviour.clear()
                inst.nth_seen.clear()
                inst.requests.clear()
            for key, mode in order.get("misbehave", {}).items():
                inst.misbehaviour[key] = mode
                inst.nth_seen.pop(key, None)  # an "nth:" counts from the moment it is set
            inst.data.update(order.get("data", {}))
            if order.get("dropSessions"):
                inst.sessions.clear()
                inst.pending_nonces.clear()
            reply = (200, "{}")
            if "doorCall" in order:
                try:
                    reply = (200, json.dumps({"callId": inst.door_call(order["doorCall"])}))
                except ValueError as error:
                    reply = (400, json.dumps({"error": str(error)}))
        self._send(*reply)

    def _rpc(self, body):
        inst = self.server.installation
        try:
            request = json.loads(body)
        except ValueError:
            return self._send(200, json.dumps({"jsonrpc": "2.0", "id": None, "error": {
                "code": -32700, "message": "Parse error"}}))
        method = request.get("method") if isinstance(request, dict) else None
        params = request.get("params") if isinstance(request, dict) else None
        req_id = request.get("id") if isinstance(request, dict) else None
        with inst.lock:
            inst.requests.append({"method": method, "params": params, "body": body,
                                  "contentType": self.headers.get("Content-Type")})
            inst.recorded.notify_all()
            mode = inst.current_mode(method)
            well_formed = well_formed_request(request, body)
            delay = int(mode.split(":", 1)[1]) if mode and mode.startswith("delay:") else 0
            generation = inst.generation
            if not delay:
                inst.active_mode = mode
                reply = inst.dispatch(method, params) if well_formed else None
                inst.active_mode = None
        if delay:
            if self.server.stopping.wait(delay / 1000.0):
                self.close_connection = True
                return
            mode = None
            with inst.lock:
                if inst.generation != generation:
                    # A clear starts afresh: a login handled now would use up the nonces of a
                    # client that began after the clear.
                    self.close_connection = True
                    return
                reply = inst.dispatch(method, params) if well_formed else None
        if not well_formed:
            return self._send(200, json.dumps({"jsonrpc": "2.0", "id": None, "error": {
                "code": -32600, "message": "Invalid Request"}}))
        if mode == "no-reply":
            self.server.stopping.wait(120)
            self.close_connection = True
            return
        if mode == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if mode == "http-500":
            return self._send(500, "{}")
        if mode == "malformed":
            return self._send(200, '{"jsonrpc": "2.0", "id": 1, "result": {"statusCode": 0')
        if mode and mode.startswith("raw:"):
            return self._send(200, mode.split(":", 1)[1])
        if mode == "deep-nesting":
            return self._send(200, '{"jsonrpc": "2.0", "id": 1, "result": {"statusCode": 0, "x": '
                              + "[" * 100000 + "]" * 100000 + "}}")
        if reply is None:
            return self._send(200, json.dumps({"jsonrpc": "2.0", "id": req_id, "error": {
                "code": -32601, "message": "Method not found"}}))
        envelope = {"jsonrpc": "2.0", "id": req_id, "result": reply.result}
        if mode == "no-status":
            del reply.result["statusCode"]
        elif mode and mode.startswith("status:"):
            reply.result["statusCode"] = int(mode.split(":", 1)[1])
        elif mode == "text-status":
            reply.result["statusCode"] = str(reply.result["statusCode"])
        elif mode == "rpc-error":
            envelope = {"jsonrpc": "2.0", "id": req_id,
                        "error": {"code": -32603, "message": "Internal error"}}
        elif mode == "null-result":
            envelope["result"] = None
        elif mode == "result-not-object":
            envelope["result"] = 42
        elif mode == "wrong-id":
            envelope["id"] = 2
        elif mode and mode.startswith("set:"):
            reply.result.update(json.loads(mode.split(":", 1)[1]))
        elif mode and mode.startswith("trickle:"):
            size, interval_ms = (int(n) for n in mode.split(":")[1:3])
            reply.result["pad"] = ""
            reply.result["pad"] = "x" * (size - len(json.dumps(envelope).encode("utf-8")))
            return self._trickle(json.dumps(envelope).encode("utf-8"), interval_ms / 1000.0)
        elif mode and mode.split(":", 1)[0] in ("pad", "pad-unsized"):
            size = int(mode.split(":", 1)[1])
            reply.result["pad"] = ""
            reply.result["pad"] = "x" * (size - len(json.dumps(envelope).encode("utf-8")))
            if mode.startswith("pad-unsized:"):
                # No length announced: the body ends when the connection closes.
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                try:
                    self.wfile.write(json.dumps(envelope).encode("utf-8"))
                except OSError:
                    pass
                return
        self._send(200, json.dumps(envelope))

    def _trickle(self, data, interval):
        """Headers at once, then the body byte by byte, until it is out, the client has gone
        or the simulator stops. The effects record how many bytes went out and why it ended."""
        self.close_connection = True
        sent = 0
        ended = "complete"
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for i in range(len(data)):
                if i > 0 and self.server.stopping.wait(interval):
                    ended = "stopped"
                    break
                self.wfile.write(data[i:i + 1])
                sent += 1
        except OSError:
            ended = "client gone"
        inst = self.server.installation
        with inst.lock:
            inst.effects["trickles"].append({"sent": sent, "size": len(data), "ended": ended})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "sample_data.json"),
                        help="JSON file with users, doors, cameras... (default: sample_data.json)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--rpc-port", type=int, required=True, help="0 takes a free port")
    parser.add_argument("--verbose", action="store_true")
    # The REST gateway (rest_sim.py): HTTPS with the test PKI of tools/test-pki in --pki.
    parser.add_argument("--rest-port", type=int, help="0 takes a free port")
    parser.add_argument("--rest-control-port", type=int, default=0,
                        help="plain HTTP control listener of the gateway; 0 takes a free port")
    parser.add_argument("--pki", help="folder of the test PKI; plain HTTP without it")
    # The gateway's init service, CA download and finder responder (gateway_sim.py).
    parser.add_argument("--init-port", type=int, help="plain HTTP; 0 takes a free port")
    parser.add_argument("--ca-port", type=int, help="plain HTTP; 0 takes a free port")
    parser.add_argument("--finder-port", type=int, help="UDP; 0 takes a free port")
    parser.add_argument("--finder-host", default="0.0.0.0",
                        help="address the finder responder binds (broadcasts reach 0.0.0.0)")
    # The MQTT broker (mqtt_sim.py): mosquitto behind the simulator's front; needs --rest-port.
    parser.add_argument("--mqtt-port", type=int, help="0 takes a free port")
    parser.add_argument("--mqtt-tls-port", type=int,
                        help="TLS with the PKI of --pki; 0 takes a free port")
    parser.add_argument("--mosquitto", help="the broker program (default: mosquitto on PATH)")
    args = parser.parse_args(argv)

    with open(args.data, encoding="utf-8") as f:
        data = json.load(f)

    server = Server((args.host, args.rpc_port), Handler)
    server.installation = Installation(data)
    server.verbose = args.verbose
    server.stopping = threading.Event()

    def stop(signum, frame):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    # A test that dies leaves no simulator behind: it stops once its parent is gone.
    parent = os.getppid()

    def watch_parent():
        while not server.stopping.wait(0.5):
            if os.getppid() != parent:
                stop(None, None)

    threading.Thread(target=watch_parent, daemon=True).start()
    if args.rest_port is not None:
        import rest_sim
        rest = rest_sim.start(args.host, args.rest_port, data, args.pki, server.stopping,
                              args.verbose, args.rest_control_port)
        import gateway_sim
        gateway = gateway_sim.start(args, data, rest.state, server.stopping, args.verbose)
        server.installation.gateway = gateway
    elif args.init_port is not None or args.ca_port is not None or args.finder_port is not None:
        parser.error("--init-port, --ca-port and --finder-port need --rest-port")
    broker = None
    if args.mqtt_port is not None:
        if args.rest_port is None:
            parser.error("--mqtt-port needs --rest-port")
        import mqtt_sim
        broker = mqtt_sim.start(args, data, rest.state, args.verbose)
        # The gateway's change notices go out through the broker.
        gateway.publisher = broker.notify
    elif args.mqtt_tls_port is not None:
        parser.error("--mqtt-tls-port needs --mqtt-port")
    print("RPC_PORT=%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
        if broker is not None:
            broker.stop()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except OSError as e:  # e.g. a port that another process holds
        sys.stderr.write("installation_sim: cannot start: %s\n" % e)
        sys.exit(1)
