#!/usr/bin/env python3
"""The demo launcher: it reports READY with ports that listen on loopback, writes the settings
the client reads, and leaves no child behind when it is told to stop or its parent dies. A
second start on the same data root serves the same certificates and pictures and keeps what
the user changed in the settings file; a second launcher beside a running one changes
nothing. The installation answers what the client's window offers: calls to the doors and the
camera, the camera's picture where the client asks for it, snapshots and door calls as new
door images with the journal's change notice. The door station that scripts/demo/ring.sh runs
gives up its time after it rang, whatever the client sends meanwhile."""
import base64
import configparser
import hashlib
import json
import os
import secrets
import select
import shutil
import signal
import socket
import ssl
import string
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "..", "demo_installation.py")
sys.path.insert(0, os.path.join(HERE, ".."))
import demo_installation  # noqa: E402  (the settings editor, tested on its own below)
# Bounds of the waits (a loaded machine makes the PKI and the simulator slow); never sleeps.
READY_BOUND_S = 180.0
STOP_BOUND_S = 30.0
STEP_BOUND_S = 60.0
TCP_PORTS = ("RPC_PORT", "REST_PORT", "REST_CONTROL_PORT", "INIT_PORT", "CA_PORT",
             "MQTT_PORT", "MQTT_TLS_PORT")


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def descendants(pid):
    result, todo = [], [pid]
    while todo:
        for child in children_of(todo.pop()):
            result.append(child)
            todo.append(child)
    return result


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except OSError:
        return False


def wait_until(condition, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def read_until_ready(stream, bound):
    """The launcher's NAME=value lines up to READY."""
    values, buffer = {}, b""
    deadline = time.monotonic() + bound
    fd = stream.fileno()
    while time.monotonic() < deadline:
        if not select.select([fd], [], [], 0.5)[0]:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            text = line.decode().strip()
            if text == "READY":
                return values
            name, _, value = text.partition("=")
            values[name] = value
    raise AssertionError("no READY within %ss; lines so far: %r" % (bound, values))


def files_of(root):
    """Every file below the root: its bytes, mode and modification time, by path."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if os.path.islink(path):
                content = os.readlink(path).encode()
            else:
                with open(path, "rb") as f:
                    content = f.read()
            found[os.path.relpath(path, root)] = (content, info.st_mode, info.st_mtime_ns)
    return found


def http(url, order=None):
    """GET (or POST of a JSON order) on a loopback control port; the JSON reply."""
    data = json.dumps(order).encode() if order is not None else None
    request = urllib.request.Request(url, data=data, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.load(reply)


def sha256_hex(text):
    return hashlib.sha256(text.encode()).hexdigest().upper()


def compact(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


class RpcSession:
    """The client's side of the installation's secured JSON-RPC, as far as these tests need:
    the login (nonce, key exchange) and signed calls."""

    # A 256-bit safe prime p = 2q + 1; 4 generates the subgroup of order q.
    PRIME = 112665942591063607905898748926468206352602114265894353081169784855925416671739
    GENERATOR = 4

    def __init__(self, port, user, password):
        self.url = "http://127.0.0.1:%s/" % port
        self.user = user
        self.key = ""
        params = self.signed({"user": user, "clientType": 1, "machineId": "demo-test-machine"})
        nonce = self.call("reqNonce2", params)["nonce"]
        secret = 2 + secrets.randbelow(self.PRIME // 2 - 3)
        public = pow(self.GENERATOR, secret, self.PRIME)
        params = {"user": user, "cnonce": self.cnonce(), "rootG": "%d." % self.GENERATOR,
                  "primP": "%d." % self.PRIME,
                  "pKey": base64.b64encode(public.to_bytes(32, "big")).decode()}
        params["hash"] = sha256_hex(user + params["cnonce"] + params["pKey"] + params["rootG"] +
                                    params["primP"] + nonce + sha256_hex(password))
        theirs = int.from_bytes(base64.b64decode(self.call("reqSecret", params)["pKey"]), "big")
        agreed = pow(theirs, secret, self.PRIME)
        self.key = base64.b64encode(agreed.to_bytes(32, "big")).decode()

    @staticmethod
    def cnonce():
        alphabet = string.ascii_letters + string.digits
        return "".join(secrets.choice(alphabet) for _ in range(10))

    def signed(self, params):
        params = dict(params, user=self.user, cnonce=self.cnonce())
        params["hash"] = sha256_hex(params["cnonce"] + compact(params) + "\n" + self.key)
        return params

    def call(self, method, params):
        body = compact({"id": 1, "jsonrpc": "2.0", "method": method, "params": params}) + "\n"
        request = urllib.request.Request(self.url, data=body.encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            result = json.load(reply)["result"]
        if result.get("statusCode") != 0:
            raise AssertionError("%s answered %r" % (method, result))
        return result

    def __call__(self, method, **params):
        return self.call(method, self.signed(params))


def sip_call(port, number, bound):
    """Calls the number through the installation's SIP side as the client does (an INVITE
    with an offer of G.711); the final answer's status, and for 200 the answer's SDP, after
    the ACK and a BYE that got its 200."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        local = "127.0.0.1:%d" % s.getsockname()[1]
        target = ("127.0.0.1", int(port))
        call_id = "%s@demo-test" % secrets.token_hex(8)
        sdp = ("v=0\r\no=test 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio 40000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n")

        def request(method, cseq, to, body="", uri="sip:%s@127.0.0.1:%s" % (number, port)):
            text = ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s;branch=z9hG4bK%s\r\n"
                    "From: <sip:demo@127.0.0.1>;tag=test\r\nTo: %s\r\nCall-ID: %s\r\n"
                    "CSeq: %d %s\r\nContact: <sip:demo@%s>\r\nMax-Forwards: 70\r\n"
                    % (method, uri, local, secrets.token_hex(6), to, call_id, cseq, method, local))
            if body:
                text += "Content-Type: application/sdp\r\n"
            text += "Content-Length: %d\r\n\r\n%s" % (len(body), body)
            s.sendto(text.encode(), target)

        def answer(method):
            deadline = time.monotonic() + bound
            while time.monotonic() < deadline:
                if not select.select([s], [], [], 0.5)[0]:
                    continue
                text = s.recv(65536).decode(errors="replace")
                head, _, body = text.partition("\r\n\r\n")
                lines = head.split("\r\n")
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers.setdefault(name.strip().lower(), value.strip())
                status = int(lines[0].split()[1])
                if headers.get("cseq", "").endswith(method) and status >= 200:
                    return status, headers, body
            raise AssertionError("no final answer to the %s within %ss" % (method, bound))

        request("INVITE", 1, "<sip:%s@127.0.0.1>" % number, sdp)
        status, headers, body = answer("INVITE")
        to = headers["to"]
        contact = headers.get("contact", "").strip("<>").split(">")[0]
        request("ACK", 1, to, uri=contact or "sip:%s@127.0.0.1:%s" % (number, port))
        if status != 200:
            return status, None
        request("BYE", 2, to, uri=contact)
        self_check = answer("BYE")[0]
        if self_check != 200:
            raise AssertionError("the BYE got %d" % self_check)
        return status, body


def processes_with(text):
    """The pids of live processes whose command line (arguments ended by NUL) holds the
    text."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if text.encode() in f.read() and alive(int(entry)):
                        found.append(int(entry))
            except OSError:
                pass
    return found


class DemoLauncher(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvy-demo-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.build = os.path.join(self.root, "build")
        # Tones as the build puts them; an existing one in the data root stays as it is.
        for folder, name in (("ringtones", "Bell.wav"), ("infotones", "busy.wav")):
            os.makedirs(os.path.join(self.build, "share", "orvy", folder))
            with open(os.path.join(self.build, "share", "orvy", folder, name), "w") as f:
                f.write("from the build")
        self.data_root = os.path.join(self.root, "data")
        os.makedirs(os.path.join(self.root, "tmp"))
        self.env = dict(os.environ, TMPDIR=os.path.join(self.root, "tmp"))
        os.makedirs(os.path.join(self.data_root, "ringtones"))
        with open(os.path.join(self.data_root, "ringtones", "Bell.wav"), "w") as f:
            f.write("the user's own")

    def start(self, *extra):
        process = subprocess.Popen(
            [sys.executable, LAUNCHER, "--root", self.data_root, "--build", self.build] +
            list(extra), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=self.env)
        self.addCleanup(self.kill_all, process)
        return process

    def start_ready(self, *extra):
        process = self.start(*extra)
        return process, read_until_ready(process.stdout, READY_BOUND_S)

    def stop(self, process):
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=STOP_BOUND_S), 0)

    def kill_all(self, process):
        for pid in descendants(process.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdout.close()

    def test_ready_ports_settings_and_stop_on_sigterm(self):
        process = self.start("--sound")
        values = read_until_ready(process.stdout, READY_BOUND_S)
        for name in TCP_PORTS:
            with self.subTest(port=name):
                with socket.create_connection(("127.0.0.1", int(values[name])), timeout=10):
                    pass
        # The registrar holds its UDP port on loopback.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            with self.assertRaises(OSError):
                s.bind(("127.0.0.1", int(values["REGISTRAR_PORT"])))
        self.assertTrue(values["PULSE_SERVER"].startswith("unix:"))
        self.assertTrue(os.path.exists(values["PULSE_SERVER"][len("unix:"):]))

        ini = configparser.ConfigParser()
        ini.read(os.path.join(self.data_root, "Orvy", "Orvy.ini"))
        self.assertEqual(ini["rpc"]["server"], "127.0.0.1")
        self.assertEqual(ini["rpc"]["user"], "demo")
        expected = {("rpc", "port"): "RPC_PORT", ("devel", "hvxrestport"): "REST_PORT",
                    ("devel", "hvxinitport"): "INIT_PORT", ("devel", "hvxcaport"): "CA_PORT",
                    ("mqtt", "mqttport"): "MQTT_TLS_PORT", ("sip", "localport"): "CLIENT_SIP_PORT",
                    ("audio", "portrangestart"): "CLIENT_RTP_PORT",
                    ("video", "portrangestart"): "CLIENT_VIDEO_PORT"}
        for (group, key), name in expected.items():
            self.assertEqual(ini[group][key], values[name], "%s/%s" % (group, key))
        self.assertEqual(ini["common"]["stayinnotify"], "true")
        self.assertEqual(ini["gui"]["language"], "en_US")
        self.assertEqual(os.stat(os.path.join(self.data_root, "Orvy", "Orvy.ini")).st_mode & 0o777,
                         0o600)
        # Tones: the missing one seeded, the user's own kept; the ringtone folder as KVO/.
        with open(os.path.join(self.data_root, "ringtones", "Bell.wav")) as f:
            self.assertEqual(f.read(), "the user's own")
        self.assertTrue(os.path.exists(os.path.join(self.data_root, "infotones", "busy.wav")))
        self.assertEqual(os.readlink(os.path.join(self.data_root, "KVO", "ringtones")),
                         "../ringtones")

        children = descendants(process.pid)
        self.assertGreaterEqual(len(children), 3)  # sipp, the simulator (with mosquitto), pulse
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=STOP_BOUND_S), 0)
        left = [pid for pid in children if alive(pid)]
        self.assertTrue(wait_until(lambda: not any(alive(p) for p in children), STOP_BOUND_S),
                        "children left: %r" % left)

    def test_second_start_on_one_root(self):
        """The client trusts the CA of its first login only: a second start serves the same
        certificates and pictures, keeps the user's settings and sets only its own keys; a
        launcher beside a running one changes nothing."""
        # Where the client keeps the CA of its first login; one left by a demo that made a CA
        # at each start matches no certificates made now: it goes.
        stored = os.path.join(self.data_root, "Orvy", "certificates", "ca.crt")
        os.makedirs(os.path.dirname(stored))
        with open(stored, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nTUlJQm9q\n-----END CERTIFICATE-----\n")
        first, ports = self.start_ready()
        self.assertFalse(os.path.exists(stored), "the stale CA of the client stayed")
        ca_url = "http://127.0.0.1:%s/clients/hvx.ca.pem"
        with urllib.request.urlopen(ca_url % ports["CA_PORT"], timeout=10) as reply:
            ca = reply.read()
        with open(stored, "wb") as f:
            f.write(ca)

        before = files_of(self.data_root)
        second = subprocess.run(
            [sys.executable, LAUNCHER, "--root", self.data_root, "--build", self.build],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=self.env, timeout=READY_BOUND_S)
        self.assertEqual(second.returncode, demo_installation.ALREADY_RUNNING)
        message = second.stderr.decode()
        self.assertIn("already runs in %s" % self.data_root, message)
        self.assertIn("ORVY_DATA_ROOT=%s " % self.data_root, message)
        self.assertIn(os.path.join("scripts", "demo", "ring.sh"), message)
        self.assertNotIn(b"READY", second.stdout)
        self.assertEqual(files_of(self.data_root), before, "the second launcher changed files")
        with socket.create_connection(("127.0.0.1", int(ports["RPC_PORT"])), timeout=10):
            pass  # the running one serves on
        self.stop(first)

        # What the client leaves in its settings file after a session, with the forms of
        # the format: groups, quotes, escapes, a binary value, comments, a continued line.
        ini = os.path.join(self.data_root, "Orvy", "Orvy.ini")
        user_text = (
            "[General]\nnote=kept\n\n"
            "[audio]\nportrangestart=26768\nportrangewidth=20\nringtone=Suitcase_1.wav\n"
            "volring=35\n\n"
            "[gui]\ndesign=dark\nlanguage=de_DE\n\n"
            "[rpc]\nautologin=false\nport = 39027 ; the demo's\n"
            "pwd=\"AwT1qlSjs7nl7XXYJ+lp15pxArdj9xC1U2S93iZl/g==\"\nserver=127.0.0.1\nuser=demo\n\n"
            "; window places\n[wndmain]\npos=@Point(12 34)\nsize=@Size(400 601)\n"
            "state=\"@ByteArray(\\0\\xff;a=b)\"\npath=\"C:\\\\Users\\\\A B;x\"\n"
            "long=first\\\nsecond\n")
        with open(ini, "w") as f:
            f.write(user_text)
        os.chmod(ini, 0o640)
        kept = {path: entry for path, entry in files_of(self.data_root).items()
                if path.startswith(os.path.join("demo", "pki")) or
                path.startswith(os.path.join("demo", "images"))}

        third, again = self.start_ready()
        with urllib.request.urlopen(ca_url % again["CA_PORT"], timeout=10) as reply:
            self.assertEqual(reply.read(), ca, "the second start serves another CA")
        # The TLS listeners present a certificate of the stored CA, for the address.
        context = ssl.create_default_context(cafile=stored)
        for name in ("REST_PORT", "MQTT_TLS_PORT"):
            with self.subTest(listener=name):
                with socket.create_connection(("127.0.0.1", int(again[name])), timeout=10) as raw:
                    with context.wrap_socket(raw, server_hostname="127.0.0.1"):
                        pass
        now = files_of(self.data_root)
        self.assertEqual({path: now.get(path) for path in kept}, kept,
                         "certificates or pictures were made again")

        with open(ini) as f:
            text = f.read()
        expected = user_text.replace(
            "portrangestart=26768", "portrangestart=%s" % again["CLIENT_RTP_PORT"]).replace(
            "port = 39027 ;", "port = %s ;" % again["RPC_PORT"]) + (
            "\n[sip]\nlocalport=%s\n"
            "\n[video]\nportrangestart=%s\nportrangewidth=10\n"
            "\n[mqtt]\nmqttport=%s\n"
            "\n[devel]\nhvxrestport=%s\nhvxinitport=%s\nhvxcaport=%s\n"
            "\n[common]\nstayinnotify=true\n"
            % (again["CLIENT_SIP_PORT"], again["CLIENT_VIDEO_PORT"], again["MQTT_TLS_PORT"],
               again["REST_PORT"], again["INIT_PORT"], again["CA_PORT"]))
        self.assertEqual(text, expected)
        self.assertEqual(os.stat(ini).st_mode & 0o777, 0o640)
        self.stop(third)

    def test_the_installation_answers_what_the_window_offers(self):
        process, ports = self.start_ready()
        # Calls from the Doors tab and the camera view go through the installation's SIP side.
        for number, expected in (("7001", 200), ("7002", 200), ("8001", 200), ("1234", 404)):
            with self.subTest(call=number):
                status, sdp = sip_call(ports["REGISTRAR_PORT"], number, STEP_BOUND_S)
                self.assertEqual(status, expected)
                if status == 200:
                    self.assertRegex(sdp, r"m=audio [1-9][0-9]* RTP/AVP 8 ")
                    self.assertIn("c=IN IP4 127.0.0.1", sdp)

        rpc = RpcSession(ports["RPC_PORT"], "demo", "demo")
        # The camera's picture goes where the client asks for it, as RTP JPEG, until the
        # client stops the stream.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as video:
            video.bind(("127.0.0.1", 0))
            port = video.getsockname()[1]
            rpc("reqVideoStreamWithPort", ruser="8001", port=port)
            self.assertTrue(select.select([video], [], [], STEP_BOUND_S)[0],
                            "no picture from the camera")
            packet = video.recv(65536)
            self.assertEqual(packet[0] >> 6, 2)       # RTP version 2
            self.assertEqual(packet[1] & 0x7F, 26)    # JPEG
            feed = "\0port=%d\0" % port
            self.assertTrue(processes_with(feed))
            rpc("stopVideoStream", ruser="8001")
            self.assertTrue(wait_until(lambda: not processes_with(feed), STOP_BOUND_S),
                            "the camera streams on after the stop")

        with open(os.path.join(HERE, "..", "demo_data.json")) as f:
            data = json.load(f)
        notice = {"topic": "phone/%s/journal/changed" % data["config"]["endpointUuid"],
                  "published": True}
        gateway = "http://127.0.0.1:%s/_control/gateway" % ports["REST_CONTROL_PORT"]

        def pictures():
            return {p["id"]: p for p in rpc("reqImageList")["pictures"]}

        def still(number):
            with open(os.path.join(self.data_root, "demo", "images",
                                   "still-%s.jpg" % number), "rb") as f:
                return base64.b64encode(f.read()).decode()

        # A snapshot of the camera: a new door image with the camera's still, and the notice
        # that makes the client read the journal and the images again.
        before = pictures()
        rpc("takeSnapshot", ruser="8001", uid="")
        new = [p for i, p in pictures().items() if i not in before]
        self.assertEqual([p["name"] for p in new], ["Living room"])
        self.assertEqual(rpc("reqImage", id=new[0]["id"])["content"], still("8001"))
        self.assertIn(notice, http(gateway)["notices"])

        # A door call as scripts/demo/ring.sh reports it, and a snapshot during that call:
        # the journal entry and both pictures carry the call's id.
        before = pictures()
        rpc_control = "http://127.0.0.1:%s/_control" % ports["RPC_PORT"]
        call = http(rpc_control, {"doorCall": {"door": "7001", "callId": "1-42@127.0.0.1",
                                               "state": "ACCEPTED"}})["callId"]
        rpc("takeSnapshot", ruser="7001", uid="1-42@127.0.0.1")
        entry = http(gateway)["journal"][-1]
        self.assertEqual({k: entry[k] for k in ("callId", "callType", "callDirection",
                                                "callNumber", "state")},
                         {"callId": call, "callType": "DOORCALL", "callDirection": "INCOMING",
                          "callNumber": "7001", "state": "ACCEPTED"})
        new = [p for i, p in pictures().items() if i not in before]
        self.assertEqual([(p["name"], p["uuid"]) for p in new],
                         [("Front door", call), ("Front door", call)])
        self.assertEqual(rpc("reqImage", id=new[0]["id"])["content"], still("7001"))
        # A report that names no door is refused.
        with self.assertRaises(urllib.error.HTTPError) as refused:
            http(rpc_control, {"doorCall": {"door": "9999", "callId": "", "state": "MISSED"}})
        self.assertEqual(refused.exception.code, 400)
        self.stop(process)

    def test_stops_when_its_parent_dies(self):
        # A parent that starts the launcher, waits for READY, prints its pid and ends.
        parent_code = (
            "import subprocess, sys\n"
            "p = subprocess.Popen([sys.executable] + sys.argv[1:], stdout=subprocess.PIPE,\n"
            "                     stdin=subprocess.DEVNULL)\n"
            "for line in p.stdout:\n"
            "    if line.strip() == b'READY':\n"
            "        break\n"
            "print(p.pid, flush=True)\n")
        parent = subprocess.run(
            [sys.executable, "-c", parent_code, LAUNCHER, "--root", self.data_root],
            stdout=subprocess.PIPE, timeout=READY_BOUND_S, check=True, env=self.env)
        launcher = int(parent.stdout.decode().strip())
        self.assertTrue(wait_until(lambda: not alive(launcher), STOP_BOUND_S),
                        "the launcher outlived its parent")
        # Its children went with it (reparented by now: found by the work folder, which lies
        # below the test's TMPDIR, in their command lines).
        def demo_children():
            found = []
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        with open("/proc/%s/cmdline" % entry, "rb") as f:
                            if self.root.encode() in f.read():
                                found.append(int(entry))
                    except OSError:
                        pass
            return [p for p in found if alive(p)]
        self.assertTrue(wait_until(lambda: not demo_children(), STOP_BOUND_S),
                        "left: %r" % demo_children())


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sip_headers(text):
    """The first line and the headers (first of each name, lower case) of a SIP message."""
    lines = text.split("\r\n\r\n", 1)[0].split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), value.strip())
    return lines[0], headers


class DoorStation(unittest.TestCase):
    """The demo's door station (door_station.xml in sipp, as scripts/demo/ring.sh runs it)
    against the client's side of a door call played here as the client's SIP stack plays it:
    100 and 180 at once, and the 180 again and again while the client rings, as the stack
    refreshes a provisional response. Unanswered, the door gives up its "give_up" time after
    it rang (60 s in the demo; set short here), whatever it receives meanwhile; answered, the
    call lasts until the client hangs up."""

    DOOR_STATION = os.path.join(HERE, "..", "door_station.xml")
    GIVE_UP_S = 2
    REFRESH_S = 0.25

    def call(self, provisional, give_up=None, answer_after=None):
        """One door call. The client's side answers the INVITE with 100 and then, when
        `provisional` is set, with that response at once and again every REFRESH_S; with
        `answer_after` it answers 200 after that many refreshes and hangs up once the door
        acknowledged. Returns the door's requests (repeats of one left out), the refreshes
        sent before the door's CANCEL, the door's action log and its exit status."""
        work = tempfile.mkdtemp(prefix="orvy-door-test-")
        self.addCleanup(shutil.rmtree, work, True)
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(client.close)
        client.bind(("127.0.0.1", 0))
        client_port = client.getsockname()[1]
        actions = os.path.join(work, "door-actions.log")
        extra = ["-set", "give_up", str(give_up)] if give_up is not None else []

        def start_door():
            with open(os.path.join(work, "door.log"), "ab") as output:
                process = subprocess.Popen(
                    ["sipp", "-sf", self.DOOR_STATION, "-set", "door", "7001"] + extra +
                    ["-s", "demo", "-i", "127.0.0.1", "-p", str(free_udp_port()),
                     "-mp", str(free_udp_port()), "-m", "1", "-nostdin",
                     "-trace_err", "-error_file", os.path.join(work, "door-errors.log"),
                     "-trace_logs", "-log_file", actions, "127.0.0.1:%d" % client_port],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=output,
                    cwd=work)
            self.addCleanup(lambda: process.poll() is None and
                            (process.kill(), process.wait()))
            return process

        def readable(bound):
            return bool(select.select([client], [], [], bound)[0])

        def send(text, peer):
            client.sendto(text.replace("\n", "\r\n").encode(), peer)

        def response(code, reason, headers, body=""):
            return ("SIP/2.0 %d %s\nVia: %s\nFrom: %s\nTo: %s\nCall-ID: %s\nCSeq: %s\n"
                    "Contact: <sip:demo@127.0.0.1:%d>\nContent-Length: %d\n\n%s"
                    % (code, reason, headers["via"], headers["from"], to, headers["call-id"],
                       headers["cseq"], client_port, len(body), body))

        # A port taken between its pick and sipp's bind ends sipp at once: another pick.
        for _ in range(5):
            door = start_door()
            deadline = time.monotonic() + STEP_BOUND_S
            while door.poll() is None and not readable(0.1) and time.monotonic() < deadline:
                pass
            if door.poll() is None or readable(0):
                break
        requests, refreshes, invite, ringing, peer, to = [], 0, None, None, None, None
        next_refresh = None
        deadline = time.monotonic() + STEP_BOUND_S
        while time.monotonic() < deadline:
            wait = 0.5 if next_refresh is None else max(0, next_refresh - time.monotonic())
            if not select.select([client], [], [], wait)[0]:
                if next_refresh is not None and time.monotonic() >= next_refresh:
                    if answer_after is not None and refreshes >= answer_after:
                        next_refresh = None
                        send(response(200, "OK", invite), peer)
                        continue
                    send(ringing, peer)
                    refreshes += 1
                    next_refresh = time.monotonic() + self.REFRESH_S
                elif door.poll() is not None:
                    break
                continue
            data, peer = client.recvfrom(65536)
            first, headers = sip_headers(data.decode(errors="replace"))
            if first.startswith("SIP/2.0 "):
                continue  # the answer to the client's BYE
            method = first.split(" ", 1)[0]
            if not requests or requests[-1] != method:
                requests.append(method)
            if method == "INVITE" and invite is None:
                invite, to = headers, headers["to"] + ";tag=client"
                send(response(100, "Trying", headers), peer)
                if provisional:
                    ringing = response(provisional[0], provisional[1], headers)
                    send(ringing, peer)
                    next_refresh = time.monotonic() + self.REFRESH_S
            elif method == "CANCEL":
                next_refresh = None
                send(response(200, "OK", headers), peer)
                send(response(487, "Request Terminated", invite), peer)
            elif method == "ACK" and answer_after is not None:
                contact = invite["contact"].strip("<>")
                send("BYE %s SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKbye\n"
                     "From: %s\nTo: %s\nCall-ID: %s\nCSeq: 2 BYE\nMax-Forwards: 70\n"
                     "Content-Length: 0\n\n"
                     % (contact, client_port, to, invite["from"], invite["call-id"]), peer)
        try:
            status = door.wait(timeout=STOP_BOUND_S)
        except subprocess.TimeoutExpired:
            status = None  # the door still calls; the clean-up ends it
        log = ""
        if os.path.exists(actions):
            with open(actions) as f:
                log = f.read()
        return requests, refreshes, log, status

    def test_gives_up_after_its_time_whatever_it_receives(self):
        for name, provisional in (("180 refreshed", (180, "Ringing")),
                                  ("183 refreshed", (183, "Session Progress")),
                                  ("only 100", None)):
            with self.subTest(client=name):
                requests, refreshes, log, status = self.call(provisional, self.GIVE_UP_S)
                self.assertEqual(requests, ["INVITE", "CANCEL", "ACK"], log)
                if provisional:
                    self.assertGreater(refreshes, 0)
                waited = [float(line.split()[3]) for line in log.splitlines()
                          if line.startswith("gave up after ")]
                self.assertEqual(len(waited), 1, log)
                self.assertGreaterEqual(waited[0], self.GIVE_UP_S)
                self.assertEqual(status, 0)

    def test_an_answered_call_lasts_until_the_client_hangs_up(self):
        # Answered after several refreshes and the door's checks of its time (every second),
        # within the demo's own 60 s.
        requests, _, log, status = self.call((180, "Ringing"), answer_after=6)
        self.assertEqual(requests, ["INVITE", "ACK"], log)
        self.assertIn("answered", log.splitlines())
        self.assertNotIn("gave up", log)
        self.assertEqual(status, 0)


class SettingsEditor(unittest.TestCase):
    """The launcher's edit of the settings file, read as the client reads it."""

    OWNED = [("rpc", "server", "127.0.0.1"), ("rpc", "port", 5)]
    DEFAULTS = [("gui", "language", "en_US")]

    def test_cases(self):
        cases = [
            ("a new file",
             "", "[rpc]\nserver=127.0.0.1\nport=5\n\n[gui]\nlanguage=en_US\n"),
            ("values set in place, line ends and the rest kept",
             "[rpc]\r\nserver=old\r\nport=1\r\nuser=x\r\n[gui]\r\nlanguage=de\r\n",
             "[rpc]\r\nserver=127.0.0.1\r\nport=5\r\nuser=x\r\n[gui]\r\nlanguage=de\r\n"),
            ("a missing key after its group's last line, its comment kept with it",
             "[rpc]\nserver=a ; mine\n\n[gui]\nlanguage=de\n",
             "[rpc]\nserver=127.0.0.1 ; mine\nport=5\n\n[gui]\nlanguage=de\n"),
            ("a group seen twice: new keys go to its last section",
             "[rpc]\nserver=a\n[gui]\nlanguage=de\n[rpc]\npwd=b\n",
             "[rpc]\nserver=127.0.0.1\n[gui]\nlanguage=de\n[rpc]\npwd=b\nport=5\n"),
            ("a key written as a path in [General] is that key",
             "[General]\nrpc\\server=a\nrpc\\port=1\ngui\\language=de\n",
             "[General]\nrpc\\server=127.0.0.1\nrpc\\port=5\ngui\\language=de\n"),
            ("escaped names",
             "[%72pc]\nser%76er=a\n%50ort=1\n[gui]\nlanguage=de\n",
             "[%72pc]\nser%76er=127.0.0.1\n%50ort=1\nport=5\n[gui]\nlanguage=de\n"),
            ("quoted and continued values are replaced whole",
             "[rpc]\nserver=\"a;b=c\"\nport=1\\\n2\n[gui]\nlanguage=de\n",
             "[rpc]\nserver=127.0.0.1\nport=5\n[gui]\nlanguage=de\n"),
            ("every copy of a key is set",
             "[rpc]\nserver=a\nserver=b\nport=1\n[gui]\nlanguage=de\n",
             "[rpc]\nserver=127.0.0.1\nserver=127.0.0.1\nport=5\n[gui]\nlanguage=de\n"),
            ("comments and lines without a value stay",
             "; top\n[rpc]\n# note\nserver=a\n;port=1\n[gui]\nlanguage=de",
             "; top\n[rpc]\n# note\nserver=127.0.0.1\nport=5\n;port=1\n[gui]\nlanguage=de"),
            ("no line end at the end; groups that are missing come last",
             "[x]\ny=@ByteArray(\\0)",
             "[x]\ny=@ByteArray(\\0)\n\n[rpc]\nserver=127.0.0.1\nport=5\n"
             "\n[gui]\nlanguage=en_US\n"),
        ]
        for name, before, after in cases:
            with self.subTest(case=name):
                self.assertEqual(
                    demo_installation.ini_edit(before.encode(), self.OWNED, self.DEFAULTS),
                    after.encode())


class RingScript(unittest.TestCase):
    """scripts/demo/ring.sh when the door station's ports are taken between their pick and
    sipp's bind: sipp ends at once, before its INVITE, and the door station starts again on
    other ports. A stand-in sipp first on PATH fails its first start as sipp does."""

    FAKE_SIPP = r"""#!/usr/bin/env python3
import os, sys
args = sys.argv[1:]
def arg(name):
    return args[args.index(name) + 1]
count = os.path.join(os.environ["RING_TEST_DIR"], "starts")
starts = int(open(count).read()) + 1 if os.path.exists(count) else 1
open(count, "w").write(str(starts))
if starts == 1:
    open(arg("-error_file"), "w").write("2026-12-16\t1.0\tUnable to bind video RTP socket "
                                        "(IP=127.0.0.1, port=40002), errno = 98\n")
    sys.exit(254)
open(arg("-message_file"), "w").write("INVITE sip:7001@127.0.0.1 SIP/2.0\n")
open(arg("-log_file"), "w").write("answered\n")
sys.exit(0)
"""

    def test_a_taken_port_starts_the_door_station_again(self):
        import fcntl
        ring = os.path.join(HERE, "..", "..", "..", "scripts", "demo", "ring.sh")
        with tempfile.TemporaryDirectory() as work:
            bin_dir = os.path.join(work, "bin")
            root = os.path.join(work, "root")
            os.makedirs(bin_dir)
            os.makedirs(os.path.join(root, "Orvy"))
            os.makedirs(os.path.join(root, "demo"))
            sipp = os.path.join(bin_dir, "sipp")
            with open(sipp, "w") as f:
                f.write(self.FAKE_SIPP)
            os.chmod(sipp, 0o755)
            with open(os.path.join(root, "Orvy", "Orvy.ini"), "w") as f:
                f.write("[rpc]\nuser=demo\n[sip]\nlocalport=5999\n")
            # An installation port that answers nothing: the call's record only warns.
            with socket.socket() as closed:
                closed.bind(("127.0.0.1", 0))
                rpc_port = closed.getsockname()[1]
            with open(os.path.join(root, "demo", "ports.env"), "w") as f:
                f.write("RPC_PORT=%d\n" % rpc_port)
            with open(os.path.join(root, "demo", "lock"), "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)  # a running demo holds its lock
                env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                           ORVY_DATA_ROOT=root, RING_TEST_DIR=work)
                run = subprocess.run(["bash", ring], env=env, capture_output=True, text=True,
                                     timeout=STEP_BOUND_S)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertIn("ports were taken (attempt 1)", run.stdout)
            with open(os.path.join(work, "starts")) as f:
                self.assertEqual(f.read(), "2")


if __name__ == "__main__":
    unittest.main()
