"""The installation's MQTT broker for the client's tests: a mosquitto of the simulator's own on
a private loopback port, behind a front (plain and TLS listeners) that checks every CONNECT
against the access tokens the gateway issued and refuses denied subscriptions.

Written from the protocol description, independent of the client's code. Started by
installation_sim.py with --mqtt-port (and --mqtt-tls-port, which needs --pki; both need
--rest-port); it prints "MQTT_PORT=<n>" and "MQTT_TLS_PORT=<n>" once the broker is up and the
server state is published. mosquitto, its configuration and its log live in a temporary folder
that goes with the simulator; the broker dies with it.

Why a front rather than mosquitto's own checks: mosquitto 2.0 disconnects a client whenever
its password or an ACL of its role changes (dynamic-security plugin), and when the password
file is reloaded. The gateway changes a user's broker password at every grant, and the
sessions opened with an earlier token must stay up.

Authentication: the user name is a user of the data file, the password the access token the
gateway issued to that user last (password or refresh grant); a token is in force before the
grant's reply leaves. Anything else is answered CONNACK 5 (not authorised). MQTT 3.1 and 3.1.1
only: a CONNECT of another protocol level gets CONNACK 1. The CONNECT goes on to mosquitto
without the password.

At start, and again after each "start" order, the server-state topic
"init/v1.0/system/server/state" holds the retained {"state":"ONLINE"} (or the retained state
set last).

Control orders on the REST control listener, as {"mqtt": {...}}; members apply in this order,
and the order returns when they are done (publications acknowledged by mosquitto):
    "broker": "kill"              mosquitto gets SIGKILL; the front stops listening and drops
                                  every connection
    "broker": "start"             mosquitto again, the retained server state restored, the
                                  front listening on the same ports
    "deny": ["<filter>", ...]     subscriptions whose filter one of these matches (MQTT
                                  wildcards) get SUBACK 0x80 from now on; [] denies nothing
    "refuse": <n>                 every CONNECT is answered CONNACK n (0: checked as above)
    "stall": true                 every CONNECT is recorded and left unanswered until the
                                  client closes the connection; false answers again
    "serverState": "<state>"      {"state":"<state>"} on the server-state topic, QoS 1
    "serverState": "raw:<text>"   the text as it stands
    "serverState": null           no retained server state (an empty retained publication)
    "retain": false               with "serverState": published without the retain flag,
                                  the retained state stays as it was
    "publish": {"topic": t, "payload": text, "retain": false, "qos": 1}
While the broker is down a retained server state is kept for the next start; any other
publication is refused (400). {"clear": true} (top level) also denies nothing, refuses
nothing and drops the records below.

    GET /_control/mqtt  {"running", "retainedState" (text or null), "denied", "refuse",
                         "live" (connections through the front),
                         "connects": [{"user", "clientId", "tls", "result"}],
                         "subscriptions": [{"clientId", "filter", "granted"}]}
"result" is "accepted", "unknown user", "no password", "wrong password", "refused by order",
"stalled by order" or "protocol level <n>"; "granted" is the SUBACK code (128 refused).
"""

import asyncio
import json
import os
import pwd
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading

SERVER_STATE_TOPIC = "init/v1.0/system/server/state"

CONNECT, CONNACK, PUBLISH, PUBACK, PUBREC, PUBREL, PUBCOMP, SUBSCRIBE, SUBACK = 1, 2, 3, 4, 5, 6, \
    7, 8, 9
DISCONNECT = 14
NOT_AUTHORISED = 5
BAD_PROTOCOL = 1
STALLED = -1  # no CONNACK at all
REFUSED_SUBSCRIPTION = 0x80
LISTEN_LIMIT_S = 20
ORDER_LIMIT_S = 60


class ProtocolError(Exception):
    pass


# ---- MQTT packets ---------------------------------------------------------------------------

def encode_length(n):
    out = bytearray()
    while True:
        digit = n % 128
        n //= 128
        out.append(digit | (0x80 if n else 0))
        if not n:
            return bytes(out)


def u16(n):
    return bytes([n >> 8, n & 0xFF])


def field(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return u16(len(data)) + data


def packet(first, body=b""):
    return bytes([first]) + encode_length(len(body)) + body


async def read_packet(reader):
    """(first byte, body) of the next packet; IncompleteReadError at the end of the stream."""
    first = (await reader.readexactly(1))[0]
    length, factor = 0, 1
    for _ in range(4):
        digit = (await reader.readexactly(1))[0]
        length += (digit & 0x7F) * factor
        factor *= 128
        if not digit & 0x80:
            break
    else:
        raise ProtocolError("remaining length longer than 4 bytes")
    return first, (await reader.readexactly(length) if length else b"")


class Cursor:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("packet too short")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def byte(self):
        return self.take(1)[0]

    def number(self):
        high, low = self.take(2)
        return high << 8 | low

    def binary(self):
        return self.take(self.number())

    def text(self):
        return self.binary().decode("utf-8", errors="replace")

    def done(self):
        return self.pos >= len(self.data)


def parse_connect(body):
    c = Cursor(body)
    connect = {"name": c.binary(), "level": c.byte(), "flags": c.byte(), "keepAlive": c.number()}
    if connect["level"] not in (3, 4):
        return connect
    flags = connect["flags"]
    connect["clientId"] = c.binary()
    if flags & 0x04:
        connect["will"] = (c.binary(), c.binary())
    connect["user"] = c.text() if flags & 0x80 else None
    connect["password"] = c.text() if flags & 0x40 else None
    return connect


def connect_without_password(connect):
    flags = connect["flags"] & ~0x40
    body = field(connect["name"]) + bytes([connect["level"], flags]) + u16(connect["keepAlive"])
    body += field(connect["clientId"])
    if "will" in connect:
        body += field(connect["will"][0]) + field(connect["will"][1])
    if connect["user"] is not None:
        body += field(connect["user"])
    return packet(CONNECT << 4, body)


def parse_subscribe(body):
    c = Cursor(body)
    packet_id = c.number()
    entries = []
    while not c.done():
        entries.append((c.text(), c.byte()))
    if not entries:
        raise ProtocolError("SUBSCRIBE without a filter")
    return packet_id, entries


def filter_matches(pattern, subscription):
    """Whether the filter `pattern` (with + and #) matches the subscription's filter text."""
    wanted = pattern.split("/")
    given = subscription.split("/")
    for i, level in enumerate(wanted):
        if level == "#":
            return True
        if i >= len(given) or (level != "+" and level != given[i]):
            return False
    return len(given) == len(wanted)


# ---- the broker ---------------------------------------------------------------------------

class Broker:
    def __init__(self, host, port, tls_port, pki, users, mosquitto, verbose):
        self.host = host
        self.ports = {"plain": port, "tls": tls_port}
        self.users = set(users)
        self.verbose = verbose
        self.mosquitto = mosquitto or shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.pki = pki
        self.tls_context = None
        if tls_port is not None:
            self.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls_context.load_cert_chain(os.path.join(pki, "server.pem"),
                                             os.path.join(pki, "server.key"))
        self.dir = tempfile.mkdtemp(prefix="installation-sim-mqtt-")
        self.lock = threading.Lock()  # the members below, shared with the HTTP threads
        self.tokens = {}              # user -> the access token issued last
        self.retained = json.dumps({"state": "ONLINE"}, separators=(",", ":"))
        self.denied = []
        self.refuse = 0
        self.stall = False
        self.connects = []
        self.subscriptions = []
        # Owned by the event loop's thread.
        self.process = None
        self.internal_port = None
        self.servers = []
        self.tasks = {}  # connection task -> its transports
        self.admin_ids = 0
        self.loop = asyncio.new_event_loop()
        # mosquitto is started from this thread, which lives as long as the simulator: its
        # death signal (setpriv --pdeathsig) is tied to the thread that started it.
        self.thread = threading.Thread(target=self.loop.run_forever, name="mqtt front",
                                       daemon=True)
        self.thread.start()

    # -- called from other threads
    def run(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(ORDER_LIMIT_S)

    def set_token(self, user, token):
        with self.lock:
            self.tokens[user] = token

    def report(self):
        with self.lock:
            return {"running": self.process is not None, "retainedState": self.retained,
                    "denied": list(self.denied), "refuse": self.refuse, "live": len(self.tasks),
                    "connects": list(self.connects), "subscriptions": list(self.subscriptions)}

    def control(self, order):
        if order.get("clear"):
            with self.lock:
                self.denied = []
                self.refuse = 0
                self.stall = False
                self.connects = []
                self.subscriptions = []
        if "certificate" in order and self.tls_context is not None:
            # The gateway's certificate order: the broker's TLS listener shows the same one
            # to new handshakes.
            self.tls_context.load_cert_chain(os.path.join(self.pki, order["certificate"] + ".pem"),
                                             os.path.join(self.pki, order["certificate"] + ".key"))
        mqtt = order.get("mqtt")
        if mqtt is None:
            return
        if not isinstance(mqtt, dict):
            raise ValueError("mqtt order is no object")
        broker = mqtt.get("broker")
        if broker == "kill":
            self.run(self.kill())
        elif broker == "start":
            self.run(self.start())
        elif broker is not None:
            raise ValueError("unknown broker order %r" % (broker,))
        with self.lock:
            if "deny" in mqtt:
                if not isinstance(mqtt["deny"], list) or \
                        not all(isinstance(f, str) for f in mqtt["deny"]):
                    raise ValueError("deny takes a list of filters")
                self.denied = list(mqtt["deny"])
            if "refuse" in mqtt:
                self.refuse = int(mqtt["refuse"])
            if "stall" in mqtt:
                self.stall = bool(mqtt["stall"])
        if "serverState" in mqtt:
            state = mqtt["serverState"]
            retain = bool(mqtt.get("retain", True))
            if state is None:
                payload = ""
            elif isinstance(state, str) and state.startswith("raw:"):
                payload = state[len("raw:"):]
            elif isinstance(state, str):
                payload = json.dumps({"state": state}, separators=(",", ":"))
            else:
                raise ValueError("serverState is a text or null")
            self.run(self.publish_state(payload, retain))
        publication = mqtt.get("publish")
        if publication is not None:
            self.run(self.publish(str(publication["topic"]),
                                  str(publication.get("payload", "")).encode("utf-8"),
                                  bool(publication.get("retain", False)),
                                  int(publication.get("qos", 1))))

    def notify(self, topic):
        """A gateway change notice: payload "{}", QoS 1, not retained; raises while the broker
        is down."""
        self.run(self.publish(topic, b"{}", False, 1))

    def stop(self):
        try:
            self.run(self.kill())
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)
            shutil.rmtree(self.dir, ignore_errors=True)

    # -- on the loop's thread
    async def start(self):
        if self.process is not None:
            return
        # The private port is found free, then bound by mosquitto: another process may take it
        # in between (the system hands out the same free ports to everyone). Then mosquitto
        # ends at once, and a fresh port is taken.
        for attempt in range(PRIVATE_PORT_ATTEMPTS):
            if self.internal_port is None:
                # Not one of the front's own ports: on a start on kept ports those are free for a
                # moment, and the system may hand one out here.
                fronts = {port for port in self.ports.values() if port}
                self.internal_port = free_port(self.host)
                while self.internal_port in fronts:
                    self.internal_port = free_port(self.host)
                self.write_config()
            if await self.launch(attempt + 1 == PRIVATE_PORT_ATTEMPTS):
                break
            self.internal_port = None
        with self.lock:
            retained = self.retained
        if retained is not None:
            await self.publish(SERVER_STATE_TOPIC, retained.encode("utf-8"), True, 1)
        for kind in ("plain", "tls"):
            if self.ports[kind] is None:
                continue
            context = self.tls_context if kind == "tls" else None
            server = await asyncio.start_server(
                lambda r, w, tls=(kind == "tls"): self.serve(r, w, tls),
                self.host, self.ports[kind], ssl=context, reuse_address=True,
                ssl_handshake_timeout=10 if context else None)
            self.ports[kind] = server.sockets[0].getsockname()[1]
            self.servers.append(server)

    async def launch(self, last):
        """Starts mosquitto on the private port and waits until it listens. False when the port
        was taken meanwhile and `last` is false (the caller takes another)."""
        command = [self.mosquitto, "-c", os.path.join(self.dir, "mosquitto.conf")]
        setpriv = shutil.which("setpriv")
        if setpriv:
            command = [setpriv, "--pdeathsig", "KILL", "--"] + command
        log = open(os.path.join(self.dir, "mosquitto.log"), "ab")
        try:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, close_fds=True)
        finally:
            log.close()
        deadline = self.loop.time() + LISTEN_LIMIT_S
        while True:
            if self.process.poll() is not None:
                self.process = None
                text = self.log_text()
                if not last and "Address already in use" in text:
                    return False
                raise ValueError("mosquitto ended at start: " + text)
            try:
                _, writer = await asyncio.open_connection(self.host, self.internal_port)
                writer.close()
                return True
            except OSError:
                if self.loop.time() > deadline:
                    await self.kill()
                    raise ValueError("mosquitto does not listen: " + self.log_text())
                await asyncio.sleep(0.02)

    async def kill(self):
        servers, self.servers = self.servers, []
        for server in servers:
            server.close()
        for server in servers:
            await server.wait_closed()
        if self.process is not None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
            with self.lock:
                self.process = None
        # Aborted sockets end every connection's task by itself.
        for transports in list(self.tasks.values()):
            for transport in transports:
                transport.abort()
        tasks = list(self.tasks)
        if tasks:
            await asyncio.wait(tasks, timeout=LISTEN_LIMIT_S)

    async def publish_state(self, payload, retain):
        with self.lock:
            if retain:
                self.retained = payload if payload else None
            running = self.process is not None
        if running:
            await self.publish(SERVER_STATE_TOPIC, payload.encode("utf-8"), retain, 1)
        elif not retain:
            raise ValueError("the broker is down")

    async def publish(self, topic, payload, retain, qos):
        """Publishes straight to mosquitto and waits for its acknowledgement."""
        if self.process is None:
            raise ValueError("the broker is down")
        if qos not in (0, 1, 2):
            raise ValueError("qos is 0, 1 or 2")
        self.admin_ids += 1
        reader, writer = await asyncio.open_connection(self.host, self.internal_port)
        try:
            writer.write(packet(CONNECT << 4, field("MQTT") + bytes([4, 0x02]) + u16(30)
                                + field("installation-sim-%d" % self.admin_ids)))
            first, body = await asyncio.wait_for(read_packet(reader), 10)
            if first >> 4 != CONNACK or body[1:2] != b"\0":
                raise ValueError("mosquitto refused the simulator's connection")
            body = field(topic) + (u16(1) if qos else b"") + payload
            writer.write(packet(PUBLISH << 4 | qos << 1 | (1 if retain else 0), body))
            if qos == 1:
                await self.expect(reader, PUBACK)
            elif qos == 2:
                await self.expect(reader, PUBREC)
                writer.write(packet(PUBREL << 4 | 0x02, u16(1)))
                await self.expect(reader, PUBCOMP)
            writer.write(packet(DISCONNECT << 4))
            await writer.drain()
        finally:
            writer.close()

    @staticmethod
    async def expect(reader, kind):
        first, _ = await asyncio.wait_for(read_packet(reader), 10)
        if first >> 4 != kind:
            raise ValueError("mosquitto answered packet type %d, expected %d" % (first >> 4, kind))

    def authenticate(self, connect):
        """(CONNACK code, result text); the caller holds the lock."""
        if connect["level"] not in (3, 4):
            return BAD_PROTOCOL, "protocol level %d" % connect["level"]
        if self.stall:
            return STALLED, "stalled by order"
        if self.refuse:
            return self.refuse, "refused by order"
        user = connect["user"]
        if user is None or user not in self.users:
            return NOT_AUTHORISED, "unknown user"
        if connect["password"] is None:
            return NOT_AUTHORISED, "no password"
        if self.tokens.get(user) is None or connect["password"] != self.tokens[user]:
            return NOT_AUTHORISED, "wrong password"
        return 0, "accepted"

    async def serve(self, reader, writer, tls):
        task = asyncio.current_task()
        self.tasks[task] = [writer.transport]
        upstream = None
        try:
            first, body = await asyncio.wait_for(read_packet(reader), 30)
            if first >> 4 != CONNECT:
                return
            connect = parse_connect(body)
            with self.lock:
                code, result = self.authenticate(connect)
                self.connects.append({
                    "user": connect.get("user"), "tls": tls, "result": result,
                    "clientId": connect.get("clientId", b"").decode("utf-8", errors="replace")})
            if code == STALLED:
                await reader.read()  # no answer: until the client closes
                return
            if code:
                writer.write(packet(CONNACK << 4, bytes([0, code])))
                await writer.drain()
                return
            up_reader, upstream = await asyncio.open_connection(self.host, self.internal_port)
            self.tasks[task].append(upstream.transport)
            upstream.write(connect_without_password(connect))
            client_id = connect["clientId"].decode("utf-8", errors="replace")
            pending = {}
            down = asyncio.ensure_future(self.downstream(up_reader, writer, pending, client_id))
            try:
                await self.upstream(reader, writer, upstream, pending, client_id)
            finally:
                down.cancel()
                await asyncio.gather(down, return_exceptions=True)
        except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError, OSError,
                ssl.SSLError, ProtocolError) as e:
            if self.verbose:
                print("mqtt-sim: connection ended: %r" % (e,), flush=True)
        finally:
            for w in (writer, upstream):
                if w is not None:
                    w.transport.abort()
            del self.tasks[task]

    async def upstream(self, reader, writer, upstream, pending, client_id):
        """Client to broker until either side ends."""
        while True:
            first, body = await read_packet(reader)
            if first >> 4 == SUBSCRIBE:
                packet_id, entries = parse_subscribe(body)
                with self.lock:
                    allowed = [not any(filter_matches(d, f) for d in self.denied)
                               for f, _ in entries]
                if not any(allowed):
                    self.record(client_id, entries, [REFUSED_SUBSCRIPTION] * len(entries))
                    writer.write(packet(SUBACK << 4, u16(packet_id)
                                        + bytes([REFUSED_SUBSCRIPTION] * len(entries))))
                    await writer.drain()
                    continue
                pending[packet_id] = (entries, allowed)
                if not all(allowed):
                    kept = b"".join(field(f) + bytes([o])
                                    for (f, o), ok in zip(entries, allowed) if ok)
                    body = u16(packet_id) + kept
            upstream.write(packet(first, body))
            await upstream.drain()

    async def downstream(self, reader, writer, pending, client_id):
        """Broker to client; ends the client's connection when the broker's ends."""
        try:
            while True:
                first, body = await read_packet(reader)
                if first >> 4 == SUBACK and len(body) >= 2:
                    packet_id = body[0] << 8 | body[1]
                    if packet_id in pending:
                        entries, allowed = pending.pop(packet_id)
                        codes = iter(body[2:])
                        granted = [next(codes, REFUSED_SUBSCRIPTION) if ok
                                   else REFUSED_SUBSCRIPTION for ok in allowed]
                        self.record(client_id, entries, granted)
                        body = u16(packet_id) + bytes(granted)
                writer.write(packet(first, body))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, OSError, ProtocolError):
            pass
        finally:
            writer.transport.abort()

    def record(self, client_id, entries, granted):
        with self.lock:
            for (topic, _), code in zip(entries, granted):
                self.subscriptions.append({"clientId": client_id, "filter": topic,
                                           "granted": code})

    def write_config(self):
        config = "\n".join([
            "user " + pwd.getpwuid(os.geteuid()).pw_name,
            "persistence false",
            "allow_anonymous true",
            "set_tcp_nodelay true",
            "log_dest stderr",
            "log_type error", "log_type warning", "log_type notice", "log_type information",
            "listener %d %s" % (self.internal_port, self.host),
            ""])
        path = os.path.join(self.dir, "mosquitto.conf")
        with open(path, "w", encoding="utf-8") as f:
            f.write(config)
        os.chmod(path, 0o600)

    def log_text(self):
        try:
            with open(os.path.join(self.dir, "mosquitto.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""


# How often a start takes a fresh private port when the one found free was taken meanwhile.
PRIVATE_PORT_ATTEMPTS = 5


def free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def start(args, data, rest, verbose):
    """Starts the broker and ties it to the REST simulator `rest` (its RestState): grants set
    the broker password, the control listener takes the orders. Returns the broker."""
    if args.mqtt_tls_port is not None and not args.pki:
        raise SystemExit("--mqtt-tls-port needs --pki")
    users = [u.get("user") for u in data.get("users", []) if isinstance(u.get("user"), str)]
    broker = Broker(args.host, args.mqtt_port, args.mqtt_tls_port, args.pki, users,
                    args.mosquitto, verbose)
    try:
        broker.run(broker.start())
    except Exception:
        broker.stop()
        raise
    rest.token_hooks.append(broker.set_token)
    rest.control_hooks.append(broker.control)

    def report(path):
        return broker.report() if path == "/_control/mqtt" else None
    rest.report_hooks.append(report)
    print("MQTT_PORT=%d" % broker.ports["plain"], flush=True)
    if broker.ports["tls"] is not None:
        print("MQTT_TLS_PORT=%d" % broker.ports["tls"], flush=True)
    return broker
