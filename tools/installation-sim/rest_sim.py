"""The installation's REST gateway for the client's tests: the OAuth token endpoint and the
bearer-protected resources below /api/op and the open ones elsewhere, over HTTPS (or plain HTTP without a PKI folder).

Written from the protocol description, independent of the client's code. Started by
installation_sim.py with --rest-port; it prints "REST_PORT=<n>" and "REST_CONTROL_PORT=<n>".
The control listener always speaks plain HTTP, so a test can change the TLS side even while
that side refuses every client:

    POST /_control {"clear": true}                   no misbehaviour, no records, counters 0;
                                                      a request still delayed from before is
                                                      dropped unanswered and has no effect
    POST /_control {"misbehave": {"<path>": "<mode>"}}  misbehaviour of one resource path
    POST /_control {"resources": {"<path>": <JSON>}}  what GET of a path answers
    POST /_control {"tokenLifetime": <seconds>}       lifetime of access tokens issued later
    POST /_control {"certificate": "<name>"}          <pki>/<name>.pem/.key for new handshakes
                                                      (the broker's TLS listener follows)
    POST /_control {"plainHttp": true|false}          answer plain HTTP on the TLS port
    POST /_control {"expireTokens": true}             every access token issued so far expires
    GET  /_control/requests                           [{method, path, headers, body}], headers
                                                      as [name, value] pairs in received order
    GET  /_control/state                              {"grants": {...}, "lastAccessToken": ...,
                                                      "lastPasswordForm": "plain"|"hash"|null}

Users come from the data file's "users" (user, password, optional "deviceUuid"; null: tokens
carry no such claim). The password
grant takes the password or its SHA-256 hex text in upper case (never lower case); "grants"
counts "password", "passwordPlain", "passwordHash", "passwordRefused", "refresh" and
"refreshRefused". Access
tokens are JWTs (HS256 with a key of the simulator) carrying "sub", "deviceUuid", "exp" and a
random "jti"; refresh tokens are random and single-use (each refresh grant rotates them).

Misbehaviour modes per path: "status:<n>" (that status with the body {"error":"simulated"}; 204
without body), "status:<n>:<text>" (that status with the text as body), "unauthorized-once"
(a single 401, then normal), "delay:<ms>" (then normal), "hang" (no answer until the simulator
stops), "drop" (the connection is closed without an answer), "cut" (the normal reply's status
line and headers, then half of its body, and the connection is closed), "trickle" (the normal
reply, one byte every 200 ms), "raw:<text>" (200 with the text as body), "json:<JSON>" (200 with that JSON
as body, e.g. "json:null", "json:[]"), "missing:<member>" (the member is removed from the
reply object, or from every object of a reply list).
"""

import base64
import hashlib
import hmac
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN_SUFFIX = "/system/oauth/token"
OP_PREFIX = "/api/op/"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


class RestState:
    def __init__(self, data, pki):
        self.lock = threading.Lock()
        self.pki = pki
        self.users = {u["user"]: u for u in data.get("users", [])}
        self.resources = dict(data.get("rest", {}))
        self.key = secrets.token_bytes(32)
        self.token_lifetime = 3600
        self.access = {}   # token -> (user, expiry)
        self.refresh = {}  # token -> user
        self.misbehaviour = {}
        self.requests = []
        self.grants = {}
        self.generation = 0  # counts the clears
        self.last_access_token = None
        self.plain_http = False
        self.context = None
        self.last_password_form = None
        # Added by gateway_sim.py and mqtt_sim.py: handlers of further paths, control orders,
        # reports, and what learns of each access token issued (user, token).
        self.routes = []
        self.control_hooks = []
        self.report_hooks = []
        self.token_hooks = []
        if pki:
            self.set_certificate("server")

    def set_certificate(self, name):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(self.pki, name + ".pem"),
                                os.path.join(self.pki, name + ".key"))
        self.context = context

    def count(self, what):
        self.grants[what] = self.grants.get(what, 0) + 1

    def device_uuid(self, user):
        """The user's device id; None when the user's "deviceUuid" is null (no claim)."""
        record = self.users[user]
        if "deviceUuid" in record and record["deviceUuid"] is None:
            return None
        return record.get("deviceUuid") or str(uuid.uuid5(uuid.NAMESPACE_URL, "sim:" + user))

    def issue(self, user):
        now = int(time.time())
        header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
        claims = {"sub": user, "exp": now + self.token_lifetime, "jti": secrets.token_hex(8)}
        device = self.device_uuid(user)
        if device is not None:
            claims["deviceUuid"] = device
        payload = b64url(json.dumps(claims).encode())
        signed = (header + "." + payload).encode()
        signature = b64url(hmac.new(self.key, signed, hashlib.sha256).digest())
        access = header + "." + payload + "." + signature
        refresh = secrets.token_urlsafe(24)
        self.access[access] = (user, time.monotonic() + self.token_lifetime)
        self.refresh[refresh] = user
        self.last_access_token = access
        for hook in self.token_hooks:
            hook(user, access)
        return {"access_token": access, "token_type": "bearer", "refresh_token": refresh,
                "expires_in": self.token_lifetime}

    def bearer_ok(self, authorization):
        if not authorization or not authorization.startswith("Bearer "):
            return False
        entry = self.access.get(authorization[len("Bearer "):])
        return entry is not None and entry[1] > time.monotonic()


def password_form(given, user):
    """"plain" for the user's password, "hash" for its upper-case SHA-256 hex text, else None."""
    if user is None or not isinstance(given, str) or not isinstance(user.get("password"), str):
        return None
    if given == user["password"]:
        return "plain"
    if given == hashlib.sha256(user["password"].encode("utf-8")).hexdigest().upper():
        return "hash"
    return None


class RestHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "InstallationSim/1"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("rest-sim: " + (fmt % args) + "\n")

    def _send(self, code, body=b"", content_type="application/json"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(code)
        if code != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code != 204:
            self.wfile.write(body)

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", errors="replace") if length else ""

    def do_GET(self):
        self._handle("GET")

    def do_POST(self):
        self._handle("POST")

    def do_PUT(self):
        self._handle("PUT")

    def do_PATCH(self):
        self._handle("PATCH")

    def do_DELETE(self):
        self._handle("DELETE")

    def _handle(self, method):
        state = self.server.state
        body = self._body()
        path = urllib.parse.urlsplit(self.path).path
        with state.lock:
            state.requests.append({"method": method, "path": self.path,
                                   "headers": [[k, v] for k, v in self.headers.items()],
                                   "body": body})
            mode = state.misbehaviour.get(path)
            if mode == "unauthorized-once":
                del state.misbehaviour[path]
            generation = state.generation
        if mode and not self._misbehave(mode):
            return
        if mode and mode.startswith("delay:"):
            with state.lock:
                cleared = state.generation != generation
            if cleared:
                # A clear starts afresh: a token granted now would replace the broker password
                # of a client that logged in after the clear.
                self.close_connection = True
                return
        if path.endswith(TOKEN_SUFFIX):
            return self._token(method, body, mode)
        with state.lock:
            # The init service and the CA download need no token; everything below /api/op does.
            authorized = (not path.startswith(OP_PREFIX)
                          or state.bearer_ok(self.headers.get("Authorization")))
            resource = state.resources.get(path)
        if not authorized:
            return self._send(401, '{"error":"invalid_token"}')
        if resource is None or method != "GET":
            for route in state.routes:
                if route(self, method, path, body, mode):
                    return
        if method == "DELETE":
            return self._send(204)
        if resource is None:
            return self._send(404, "{}")
        self._reply(json.dumps(resource), mode)

    def _misbehave(self, mode):
        """Answers or delays as the mode says; True when the normal reply is still to come."""
        if mode == "unauthorized-once":
            self._send(401, '{"error":"invalid_token"}')
            return False
        if mode.startswith("status:"):
            parts = mode.split(":", 2)
            code = int(parts[1])
            body = parts[2] if len(parts) > 2 else '{"error":"simulated"}'
            self._send(code, "" if code == 204 else body)
            return False
        if mode.startswith("delay:"):
            self.server.stopping.wait(int(mode.split(":", 1)[1]) / 1000.0)
            return True
        if mode == "hang":
            self.server.stopping.wait(300)
            self.close_connection = True
            return False
        if mode == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return False
        if mode.startswith("raw:"):
            self._send(200, mode.split(":", 1)[1])
            return False
        if mode.startswith("json:"):
            self._send(200, mode.split(":", 1)[1])
            return False
        return True  # "cut", "trickle" and "missing:" change the normal reply

    def _reply(self, text, mode, status=200):
        if mode and mode.startswith("missing:"):
            member = mode.split(":", 1)[1]
            value = json.loads(text)
            for item in value if isinstance(value, list) else [value]:
                if isinstance(item, dict):
                    item.pop(member, None)
            text = json.dumps(value)
        if mode not in ("cut", "trickle"):
            return self._send(status, text)
        # The whole reply's status line and headers, then its body in part or slowly.
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        try:
            if mode == "cut":
                self.close_connection = True
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            for i in range(len(data)):
                if self.server.stopping.wait(0.2):
                    break
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
        except OSError:
            self.close_connection = True

    def _token(self, method, body, mode):
        state = self.server.state
        if method != "POST":
            return self._send(405, "{}")
        form = urllib.parse.parse_qs(body, keep_blank_values=True, strict_parsing=False)
        field = {k: v[0] for k, v in form.items() if len(v) == 1}
        grant = field.get("grant_type")
        with state.lock:
            if grant == "password":
                state.count("password")
                user = state.users.get(field.get("username"))
                form = password_form(field.get("password"), user)
                if form is None or not field.get("client_id"):
                    state.count("passwordRefused")
                    return self._send(401, '{"error":"invalid_grant"}')
                state.count("password" + form.capitalize())
                state.last_password_form = form
                reply = state.issue(user["user"])
            elif grant == "refresh_token":
                state.count("refresh")
                user = state.refresh.pop(field.get("refresh_token"), None)
                if user is None:
                    state.count("refreshRefused")
                    return self._send(400, '{"error":"invalid_grant"}')
                reply = state.issue(user)
            else:
                return self._send(400, '{"error":"unsupported_grant_type"}')
        self._reply(json.dumps(reply), mode)


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _send(self, code, body):
        data = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        state = self.server.state
        with state.lock:
            if self.path == "/_control/requests":
                return self._send(200, json.dumps(state.requests))
            if self.path == "/_control/state":
                return self._send(200, json.dumps({"grants": state.grants,
                                                   "lastAccessToken": state.last_access_token,
                                                   "lastPasswordForm": state.last_password_form}))
            for report in state.report_hooks:
                value = report(self.path)
                if value is not None:
                    return self._send(200, json.dumps(value))
        self._send(404, "{}")

    def do_POST(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        try:
            order = json.loads(self.rfile.read(length).decode("utf-8"))
        except ValueError:
            return self._send(400, '{"error":"no JSON"}')
        try:
            with state.lock:
                if order.get("clear"):
                    state.generation += 1
                    state.misbehaviour.clear()
                    state.requests.clear()
                    state.grants.clear()
                    state.last_password_form = None
                state.misbehaviour.update(order.get("misbehave", {}))
                state.resources.update(order.get("resources", {}))
                if "tokenLifetime" in order:
                    state.token_lifetime = int(order["tokenLifetime"])
                if "certificate" in order:
                    state.set_certificate(order["certificate"])
                if "plainHttp" in order:
                    state.plain_http = bool(order["plainHttp"])
                if order.get("expireTokens"):
                    state.access = {t: (u, 0) for t, (u, _) in state.access.items()}
                for hook in state.control_hooks:
                    hook(order)
        except (OSError, ssl.SSLError, ValueError) as e:
            return self._send(400, json.dumps({"error": str(e)}))
        self._send(200, "{}")


class RestServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that give up mid-transfer are part of the tests.
        if self.verbose:
            super().handle_error(request, client_address)

    def finish_request(self, request, client_address):
        # Runs in the connection's own thread: a client that stalls in the handshake holds
        # only that thread, never the accept loop.
        with self.state.lock:
            plain = self.state.plain_http or getattr(self, "plain", False)
            context = None if plain else self.state.context
        if context is not None:
            request.settimeout(10)
            try:
                request = context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            request.settimeout(None)
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            if context is not None:
                request.close()


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def start(host, port, data, pki, stopping, verbose, control_port=0):
    """Starts the REST and control listeners on their own threads; returns a stop function."""
    state = RestState(data, pki)
    rest = RestServer((host, port), RestHandler)
    control = ControlServer((host, control_port), ControlHandler)
    for server in (rest, control):
        server.state = state
        server.stopping = stopping
        server.verbose = verbose
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                         daemon=True).start()
    print("REST_PORT=%d" % rest.server_address[1], flush=True)
    print("REST_CONTROL_PORT=%d" % control.server_address[1], flush=True)

    def stop():
        rest.shutdown()
        control.shutdown()
    stop.state = state
    return stop
