#!/usr/bin/env python3
"""A demo installation on loopback for the client: its SIP side (sipp: the registrar of the
client's account, and the door stations and cameras that answer the client's calls), the
installation simulator (JSON-RPC, REST gateway, init and CA services, MQTT with its own
mosquitto) with the demo's users, doors, camera and door images, the cameras' pictures (a test
pattern streamed wherever the client asks the installation for a door's or camera's video),
and optionally a sound server of its own.

    demo_installation.py --root <data root> [--build <build folder>] [--sound]

Everything listens on 127.0.0.1, on ports the system picks. The data root gets the tones
(from <build>/share/orvy), the "KVO/ringtones" link and the settings file
<root>/Orvy/Orvy.ini. When everything runs, the launcher prints one "NAME=value" line per
port and then "READY" (and writes the same into <root>/demo/ports.env). It stops its children
by their process ids on SIGTERM or SIGINT, and when its parent goes away. With --sound it
prints "PULSE_SERVER=unix:<socket>" for the client as well.

What stays in the data root from one start to the next, so that the client logs in again:
the installation's certificates (<root>/demo/pki, made once with tools/test-pki; the client
keeps the CA it trusted first in <root>/Orvy/certificates/ca.crt and refuses another) and the
door images and camera stills (<root>/demo/images, made once). When it makes the
certificates, a CA that the client kept from an earlier demo cannot match them and is removed.
Remove the data root to start the demo afresh. The installation's own state (new pictures,
deleted ones, the journal) starts from the demo data at each start.

The settings file is edited in place: the launcher sets the keys it owns (the server, every
port) and adds the demo's defaults (the user "demo", English, the tray icon on) only where the
file has no value for them; every other line stays as it is, byte for byte. A new file is
readable by its owner only.

One launcher per data root: it holds a lock on <root>/demo/lock while it runs. A second
launcher on the same root says so, names the way to ring the running demo and ends with
status 3 (ALREADY_RUNNING) without touching a file.

Python standard library only; needs sipp, gst-launch-1.0, openssl and mosquitto (and
pulseaudio for --sound)."""
import argparse
import base64
import ctypes
import fcntl
import json
import os
import random
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
SIM = os.path.join(TOP, "tools", "installation-sim", "installation_sim.py")
MAKE_PKI = os.path.join(TOP, "tools", "test-pki", "make-test-pki.sh")
RING = os.path.join(TOP, "scripts", "demo", "ring.sh")
SIP_SIDE = os.path.join(HERE, "installation_sip.xml")
DATA = os.path.join(HERE, "demo_data.json")
START_BOUND_S = 60.0
STOP_BOUND_S = 10.0
PR_SET_PDEATHSIG = 1
# The exit status of a launcher that finds another one running on its data root.
ALREADY_RUNNING = 3
# How often the camera feeds look at the installation's video streams.
FEED_INTERVAL_S = 0.2

# Door images: one still of a test pattern each (videotestsrc pattern numbers).
IMAGE_PATTERNS = (0, 18, 11)
# The live pictures: the door stations' cameras show the colour bars, the cameras a ball.
DOOR_PATTERN = 0
CAMERA_PATTERN = 18
VIDEO_CAPS = "video/x-raw,format=I420,width=720,height=576,framerate=25/1"


def die_with_parent():
    """In the child before exec: SIGKILL when the launcher dies, however it dies."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass


class Children:
    """The launcher's children, stopped by pid in reverse order of start."""

    def __init__(self):
        self.processes = []
        self.lock = threading.Lock()

    def start(self, name, args, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(args, preexec_fn=die_with_parent, **kwargs)
        with self.lock:
            self.processes.append((name, process))
        return process

    def forget(self, process):
        """A child that ended on its own and is not missed."""
        with self.lock:
            self.processes = [(n, p) for n, p in self.processes if p is not process]

    def stop(self):
        with self.lock:
            processes, self.processes = list(reversed(self.processes)), []
        for _, process in processes:
            if process.poll() is None:
                try:
                    os.kill(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + STOP_BOUND_S
        for _, process in processes:
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()


class CameraFeeds:
    """The cameras of the demo: while the installation is asked for a door's or camera's
    video (the simulator's "streams" effect: number -> the client's port), that camera's test
    pattern streams there as RTP JPEG (gst-launch-1.0 videotestsrc ! jpegenc ! rtpjpegpay), as
    a door station's camera does; it stops when the stream is stopped. The simulator is asked
    every FEED_INTERVAL_S on a thread of its own, until stopped."""

    def __init__(self, rpc_port, patterns, work):
        self.url = "http://127.0.0.1:%d/_control/state" % rpc_port
        self.patterns = patterns
        self.work = work
        self.feeds = {}  # number -> (port, process)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, name="camera feeds", daemon=True)

    def start(self):
        self.thread.start()

    def run(self):
        while not self.stopping.wait(FEED_INTERVAL_S):
            try:
                with urllib.request.urlopen(self.url, timeout=5) as reply:
                    streams = json.load(reply).get("effects", {}).get("streams", {})
            except (OSError, ValueError):
                continue
            if not isinstance(streams, dict):
                continue
            for number in list(self.feeds):
                if streams.get(number) != self.feeds[number][0]:
                    self.end(number)
            for number, port in streams.items():
                if number not in self.feeds and number in self.patterns and \
                        isinstance(port, int) and 0 < port < 65536:
                    self.begin(number, port)
        for number in list(self.feeds):
            self.end(number)

    def begin(self, number, port):
        log = open(os.path.join(self.work, "camera-%s.log" % number), "a")
        # Started on this thread, which lives as long as the launcher: the parent-death
        # signal belongs to the thread that started the child.
        process = subprocess.Popen(
            ["gst-launch-1.0", "-q", "videotestsrc", "is-live=true",
             "pattern=%d" % self.patterns[number], "!", VIDEO_CAPS, "!", "jpegenc", "!",
             "rtpjpegpay", "pt=26", "!", "udpsink", "host=127.0.0.1", "port=%d" % port],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            preexec_fn=die_with_parent)
        log.close()
        self.feeds[number] = (port, process)

    def end(self, number):
        _, process = self.feeds.pop(number)
        if process.poll() is None:
            process.terminate()
        try:
            process.wait(timeout=STOP_BOUND_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def stop(self):
        self.stopping.set()
        if self.thread.is_alive():
            self.thread.join(STOP_BOUND_S + 5)


def lock_root(root):
    """The data root's lock, held until the launcher ends; None when another launcher holds
    it. Opening the lock file changes nothing when it exists already."""
    path = os.path.join(root, "demo", "lock")
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return None
    os.ftruncate(fd, 0)
    os.write(fd, b"%d\n" % os.getpid())
    return fd


def refuse_second_start(root):
    path = os.path.join(root, "demo", "lock")
    try:
        with open(path, encoding="ascii") as f:
            holder = " (launcher pid %s)" % f.read().strip()
    except (OSError, ValueError):
        holder = ""
    sys.stderr.write(
        "demo: a demo installation already runs in %s%s; nothing was changed.\n"
        "demo: ring its door with: ORVY_DATA_ROOT=%s %s [door number]\n"
        % (root, holder, root, RING))


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_udp_block(width):
    """A run of free UDP ports below the ephemeral range (the client's RTP and video)."""
    for _ in range(200):
        start = random.randrange(20000, 31000, 2)
        sockets = []
        try:
            for port in range(start, start + width):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sockets.append(s)
                s.bind(("127.0.0.1", port))
            return start
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
    raise RuntimeError("no free block of %d UDP ports" % width)


def still(path, pattern):
    """One JPEG of a test pattern, made once (through a temporary file, so that a start that
    is stopped half-way leaves no broken picture behind); its content in base64."""
    if not os.path.exists(path):
        part = path + ".part"
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1",
                        "pattern=%d" % pattern, "!",
                        "video/x-raw,width=720,height=576", "!", "jpegenc", "!",
                        "filesink", "location=" + part],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        os.replace(part, path)
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def make_images(folder, data):
    """The door images' contents and the cameras' stills, kept in `folder` across starts."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    images = [dict(image, content=still(os.path.join(folder, "door%d.jpg" % number), pattern))
              for number, (image, pattern) in
              enumerate(zip(data["images"], IMAGE_PATTERNS), start=1)]
    pictures = {}
    for number, pattern in feed_patterns(data).items():
        pictures[number] = still(os.path.join(folder, "still-%s.jpg" % number), pattern)
    return images, pictures


def feed_patterns(data):
    """The test pattern of each door with video and each camera, by number."""
    patterns = {door["number"]: DOOR_PATTERN for door in data["doors"] if door.get("hasVideo")}
    patterns.update({camera["number"]: CAMERA_PATTERN for camera in data["cameras"]})
    return patterns


def ensure_pki(folder):
    """The installation's certificates: made once, then used on every start. Made in a
    temporary folder that takes the final name only when complete. True when made now."""
    if os.path.isdir(folder):
        missing = [name for name in ("ca.pem", "server.pem", "server.key")
                   if not os.path.isfile(os.path.join(folder, name))]
        if missing:
            raise RuntimeError("the demo's certificates in %s are incomplete (%s missing); "
                               "remove the data root to start the demo afresh"
                               % (folder, ", ".join(missing)))
        return False
    parent = os.path.dirname(folder)
    part = tempfile.mkdtemp(prefix="pki.part-", dir=parent)
    try:
        subprocess.run([MAKE_PKI, part], check=True, stdout=subprocess.DEVNULL, timeout=120)
        os.rename(part, folder)
    finally:
        shutil.rmtree(part, ignore_errors=True)
    return True


def certificate(path):
    """The DER bytes of a PEM certificate file; None when it holds none."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return ssl.PEM_cert_to_DER_cert(f.read())
    except (OSError, ValueError):
        return None


def check_stored_ca(root, pki, made):
    """The client keeps the CA of its first login in its data root and refuses any other. One
    that a new set of certificates cannot match (left by a demo of an earlier version, which
    made a CA at each start) is removed, so that the client trusts the demo's CA at its next
    login; one that differs from certificates kept from before is only named."""
    stored = os.path.join(root, "Orvy", "certificates", "ca.crt")
    if not os.path.exists(stored):
        return
    if certificate(stored) == certificate(os.path.join(pki, "ca.pem")):
        return
    if made:
        os.unlink(stored)
        sys.stderr.write("demo: new certificates in %s; the client's CA of an earlier demo "
                         "(%s) was removed\n" % (pki, stored))
    else:
        sys.stderr.write("demo: the client's CA %s is not the demo's (%s): its logins will fail; "
                         "remove the data root to start the demo afresh\n"
                         % (stored, os.path.join(pki, "ca.pem")))


def seed_tones(root, build):
    """The tones into the data root, never overwriting; the ringtone folder also as KVO/."""
    share = os.path.join(build, "share", "orvy") if build else None
    for folder in ("ringtones", "infotones"):
        target = os.path.join(root, folder)
        os.makedirs(target, exist_ok=True)
        source = os.path.join(share, folder) if share else None
        if source and os.path.isdir(source):
            for name in os.listdir(source):
                if not os.path.exists(os.path.join(target, name)):
                    shutil.copy2(os.path.join(source, name), os.path.join(target, name))
    os.makedirs(os.path.join(root, "KVO"), exist_ok=True)
    os.makedirs(os.path.join(root, "NV"), exist_ok=True)
    link = os.path.join(root, "KVO", "ringtones")
    if not os.path.lexists(link):
        os.symlink("../ringtones", link)


# The settings that the launcher owns: written at every start.
def owned_settings(ports):
    return [("rpc", "server", "127.0.0.1"), ("rpc", "port", ports["RPC_PORT"]),
            ("sip", "localport", ports["CLIENT_SIP_PORT"]),
            ("audio", "portrangestart", ports["CLIENT_RTP_PORT"]),
            ("audio", "portrangewidth", 20),
            ("video", "portrangestart", ports["CLIENT_VIDEO_PORT"]),
            ("video", "portrangewidth", 10),
            ("mqtt", "mqttport", ports["MQTT_TLS_PORT"]),
            ("devel", "hvxrestport", ports["REST_PORT"]),
            ("devel", "hvxinitport", ports["INIT_PORT"]),
            ("devel", "hvxcaport", ports["CA_PORT"])]


# The demo's defaults: written only where the file has no value of its own.
DEFAULT_SETTINGS = [("rpc", "user", "demo"), ("gui", "language", "en_US"),
                    ("common", "stayinnotify", "true")]


def write_settings(root, ports):
    folder = os.path.join(root, "Orvy")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "Orvy.ini")
    update_ini(path, owned_settings(ports), DEFAULT_SETTINGS)
    return path


# ---- the settings file, edited in place (the client's INI format: QSettings' INI text) ----

def ini_lines(data):
    """The logical lines of INI text as (start, end, equals) byte offsets (equals -1 without
    an "="), read as the client reads them: leading blanks and whole-line comments (";") are
    skipped, quotes and backslashes carry a line over its end, an unquoted ";" ends it."""
    lines = []
    size = len(data)
    pos = 0
    while True:
        start = pos
        while start < size and data[start] in b" \t\n\r\f\v":
            start += 1
        i, equals, quoted = start, -1, False
        while i < size:
            ch = data[i]
            i += 1
            if ch == 0x3D:  # =
                if not quoted and equals == -1:
                    equals = i - 1
            elif ch in (0x0A, 0x0D):
                if i == start + 1:
                    start += 1
                elif not quoted:
                    i -= 1
                    break
            elif ch == 0x5C:  # backslash: the next byte (a line end with its pair) is taken
                if i < size:
                    first = data[i]
                    i += 1
                    if i < size and {first, data[i]} == {0x0A, 0x0D}:
                        i += 1
            elif ch == 0x22:  # "
                quoted = not quoted
            elif ch == 0x3B:  # ;
                if i == start + 1:
                    while i < size and data[i] not in (0x0A, 0x0D):
                        i += 1
                    while i < size and data[i] in b" \t\n\r\f\v":
                        i += 1
                    start = i
                elif not quoted:
                    i -= 1
                    break
        pos = i
        if i <= start:
            return lines
        lines.append((start, i, equals))


def ini_unescape_key(raw):
    """A key or section name: "\\" separates groups, "%XX" and "%UXXXX" stand for characters."""
    out, i = [], 0
    while i < len(raw):
        ch = chr(raw[i])
        if ch == "\\":
            out.append("/")
            i += 1
            continue
        if ch == "%" and i + 1 < len(raw):
            digits = 4 if raw[i + 1:i + 2] == b"U" else 2
            first = i + 2 if digits == 4 else i + 1
            code = raw[first:first + digits].decode("latin-1")
            if len(code) == digits and all(c in "0123456789abcdefABCDEF" for c in code):
                out.append(chr(int(code, 16)))
                i = first + digits
                continue
        out.append(ch)
        i += 1
    return "/".join(part for part in "".join(out).split("/") if part)


def ini_entries(data):
    """(kind, full key or section, start, end, equals) of each logical line; kind "section"
    (the section's prefix: "" for [General]), "key" or "other"."""
    entries, section = [], ""
    for start, end, equals in ini_lines(data):
        if data[start] == 0x5B:  # [
            close = data.find(b"]", start + 1, end)
            name = data[start + 1:close if close != -1 else end].strip()
            if name.lower() == b"general":
                section = ""
            elif name.lower() == b"%general":
                section = name[1:].decode("latin-1")
            else:
                section = ini_unescape_key(name)
            entries.append(("section", section, start, end, equals))
            continue
        if equals == -1:
            entries.append(("other", None, start, end, equals))
            continue
        key_end = equals
        while key_end > start and data[key_end - 1] in b" \t":
            key_end -= 1
        key = ini_unescape_key(data[start:key_end])
        full = "/".join(part for part in (section + "/" + key).split("/") if part)
        entries.append(("key", full, start, end, equals))
    return entries


def ini_edit(data, owned, defaults):
    """The INI text with each owned (group, key, value) set and each default added where the
    key has no value; every other byte as it was. New keys go at the end of their group's
    last section, or into a new section at the end."""
    entries = ini_entries(data)
    present = {entry[1] for entry in entries if entry[0] == "key"}
    wanted = {"%s/%s" % (g, k): str(v) for g, k, v in owned}
    wanted.update({"%s/%s" % (g, k): str(v) for g, k, v in defaults
                   if "%s/%s" % (g, k) not in present})
    newline = b"\r\n" if b"\r\n" in data else b"\n"
    edits = []  # (start, end, bytes), in order of the text
    for kind, full, start, end, equals in entries:
        if kind == "key" and full in wanted:
            # The value without the blanks around it (a comment behind it keeps its place).
            value_start, value_end = equals + 1, end
            while value_start < end and data[value_start] in b" \t":
                value_start += 1
            while value_end > value_start and data[value_end - 1] in b" \t":
                value_end -= 1
            edits.append((value_start, value_end, wanted[full].encode("utf-8")))
    # Where each group's new keys go: after the last line of its last section.
    missing = [(g, k) for g, k, _ in owned + defaults
               if "%s/%s" % (g, k) in wanted and "%s/%s" % (g, k) not in present]
    section_end = {}
    current = None
    for kind, full, start, end, equals in entries:
        if kind == "section":
            current = full
            section_end[current] = end
        elif current is not None:
            section_end[current] = end
    appended = {}  # group -> its lines, in the order of first mention
    inserts = {}
    for group, key in missing:
        line = b"%s=%s" % (key.encode(), wanted["%s/%s" % (group, key)].encode("utf-8"))
        if group in section_end:
            # After the physical line (a comment behind the value stays with its value).
            position = section_end[group]
            while position < len(data) and data[position] not in b"\r\n":
                position += 1
            inserts.setdefault(position, []).append(line)
        else:
            appended.setdefault(group, []).append(line)
    for position, lines in inserts.items():
        edits.append((position, position, b"".join(newline + line for line in lines)))
    edits.sort(key=lambda edit: edit[0])
    out, last = [], 0
    for start, end, text in edits:
        out.append(data[last:start])
        out.append(text)
        last = end
    out.append(data[last:])
    result = b"".join(out)
    if appended:
        if result and not result.endswith(b"\n") and not result.endswith(b"\r"):
            result += newline
        for group, lines in appended.items():
            if result:
                result += newline
            result += b"[" + group.encode() + b"]" + newline
            result += b"".join(line + newline for line in lines)
    return result


def update_ini(path, owned, defaults):
    """Edits the settings file in place (through a temporary file with the same mode that
    replaces it); a new file is readable by its owner only."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        data, mode = b"", 0o600
    text = ini_edit(data, owned, defaults)
    if text == data and data:
        return
    fd, part = tempfile.mkstemp(prefix=".Orvy.ini.", dir=os.path.dirname(path))
    try:
        os.fchmod(fd, mode)
        with os.fdopen(fd, "wb") as f:
            f.write(text)
        os.replace(part, path)
    except BaseException:
        if os.path.exists(part):
            os.unlink(part)
        raise


def read_ports(process, names, bound):
    """NAME=<n> lines of a child's standard output until all names were seen."""
    found = {}
    deadline = time.monotonic() + bound
    reader_result = {}

    def read():
        for line in process.stdout:
            line = line.strip()
            name, _, value = line.partition("=")
            if name in names and value.isdigit():
                found[name] = int(value)
                if all(n in found for n in names):
                    reader_result["done"] = True
                    break

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(max(0.0, deadline - time.monotonic()))
    if not reader_result.get("done"):
        raise RuntimeError("the simulator did not report its ports (%s)" %
                           ", ".join(sorted(set(names) - set(found))))
    # The rest of its output is not needed, but must not fill the pipe.
    threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
    return found


def start_sip_side(children, work, user, password, numbers):
    """sipp as the installation's SIP side (installation_sip.xml) on a free UDP port; the
    numbers are those that answer a call. A port taken between pick and bind: try again."""
    with open(os.path.join(work, "numbers.csv"), "w", encoding="ascii") as f:
        f.write("SEQUENTIAL\n" + "".join("%s;\n" % number for number in numbers))
    for _ in range(5):
        port = free_port(socket.SOCK_DGRAM)
        log = open(os.path.join(work, "registrar.log"), "w")
        process = children.start(
            "registrar",
            ["sipp", "-sf", SIP_SIDE, "-i", "127.0.0.1", "-p", str(port),
             "-mp", str(free_port(socket.SOCK_DGRAM)), "-nostdin",
             "-set", "user", user, "-set", "password", password,
             "-inf", "numbers.csv", "-infindex", "numbers.csv", "0",
             "-trace_err", "-error_file", os.path.join(work, "registrar-errors.log")],
            stdout=log, stderr=subprocess.STDOUT, cwd=work)
        # sipp holds the port once it runs; it ends at once when a bind fails.
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline and process.poll() is None:
            if udp_port_taken(port):
                return port
            time.sleep(0.05)
        if process.poll() is None:
            return port
        children.forget(process)
    raise RuntimeError("sipp did not start as registrar (see %s)" % work)


def udp_port_taken(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


def start_pulse(children, work):
    """The sound server, started; wait_pulse waits until it listens (meanwhile the rest of the
    installation starts)."""
    runtime = os.path.join(work, "pulse-runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=work)
    env.pop("PULSE_SERVER", None)
    log = open(os.path.join(work, "pulse.log"), "w")
    process = children.start(
        "pulseaudio",
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
         "-L", "module-native-protocol-unix", "-L",
         "module-null-sink sink_name=demo_null rate=16000 channels=1"],
        stdout=log, stderr=subprocess.STDOUT, env=env)
    return process, os.path.join(runtime, "pulse", "native")


def wait_pulse(started, work):
    process, socket_path = started
    deadline = time.monotonic() + START_BOUND_S
    while not os.path.exists(socket_path):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("pulseaudio did not come up (see %s)" %
                               os.path.join(work, "pulse.log"))
        time.sleep(0.05)
    return "unix:" + socket_path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.environ.get("ORVY_DATA_ROOT"),
                        help="the client's data root (default: $ORVY_DATA_ROOT)")
    parser.add_argument("--build", help="build folder whose share/orvy holds the tones")
    parser.add_argument("--sound", action="store_true",
                        help="a PulseAudio server of its own with a null sink")
    args = parser.parse_args(argv)
    if not args.root:
        parser.error("--root or ORVY_DATA_ROOT is needed")
    root = os.path.abspath(args.root)
    # Nothing in a data root changes before its lock is held (both folders exist already
    # where a demo runs).
    try:
        os.makedirs(os.path.join(root, "demo"), exist_ok=True)
        lock = lock_root(root)
    except OSError as error:
        sys.stderr.write("demo: cannot start: %s\n" % error)
        return 1
    if lock is None:
        refuse_second_start(root)
        return ALREADY_RUNNING

    children = Children()
    feeds = None
    stopping = threading.Event()
    running = threading.Event()

    def on_signal(signum, frame):
        stopping.set()
        # While starting: give up at once (the children are stopped on the way out).
        if not running.is_set():
            raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    parent = os.getppid()

    work = tempfile.mkdtemp(prefix="orvy-demo-")
    try:
        with open(DATA, encoding="utf-8") as f:
            data = json.load(f)
        user = data["users"][0]

        sound = start_pulse(children, work) if args.sound else None
        pki = os.path.join(root, "demo", "pki")
        check_stored_ca(root, pki, ensure_pki(pki))
        data["images"], data["cameraPictures"] = make_images(
            os.path.join(root, "demo", "images"), data)
        patterns = feed_patterns(data)
        ports = {}
        ports["REGISTRAR_PORT"] = start_sip_side(
            children, work, user["config"]["account"], user["config"]["sipPassword"],
            [door["number"] for door in data["doors"]] +
            [camera["number"] for camera in data["cameras"]])
        data["config"]["port"] = ports["REGISTRAR_PORT"]
        sim_data = os.path.join(work, "sim_data.json")
        with open(sim_data, "w", encoding="utf-8") as f:
            json.dump(data, f)

        sim = children.start(
            "simulator",
            [sys.executable, SIM, "--data", sim_data, "--rpc-port", "0", "--rest-port", "0",
             "--pki", pki, "--init-port", "0", "--ca-port", "0",
             "--mqtt-port", "0", "--mqtt-tls-port", "0"],
            stdout=subprocess.PIPE, stderr=open(os.path.join(work, "simulator.log"), "w"),
            text=True, cwd=work, env=dict(os.environ, TMPDIR=work))
        ports.update(read_ports(sim, ("RPC_PORT", "REST_PORT", "REST_CONTROL_PORT",
                                      "INIT_PORT", "CA_PORT", "MQTT_PORT", "MQTT_TLS_PORT"),
                                START_BOUND_S))
        ports["CLIENT_SIP_PORT"] = free_port(socket.SOCK_DGRAM)
        block = free_udp_block(30)
        ports["CLIENT_RTP_PORT"] = block
        ports["CLIENT_VIDEO_PORT"] = block + 20
        feeds = CameraFeeds(ports["RPC_PORT"], patterns, work)
        feeds.start()

        pulse = wait_pulse(sound, work) if sound else None
        seed_tones(root, args.build)
        write_settings(root, ports)

        lines = ["%s=%d" % item for item in sorted(ports.items())]
        if pulse:
            lines.append("PULSE_SERVER=" + pulse)
        ports_env = os.path.join(root, "demo", "ports.env")
        with open(ports_env + ".part", "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(ports_env + ".part", ports_env)
        print("\n".join(lines), flush=True)
        print("READY", flush=True)
        running.set()

        while not stopping.wait(0.2):
            if os.getppid() != parent:
                break
            for name, process in list(children.processes):
                if process.poll() is not None:
                    sys.stderr.write("demo: %s ended (%s); stopping\n" % (name, process.returncode))
                    stopping.set()
        return 0
    except (RuntimeError, OSError, subprocess.SubprocessError, KeyError, ValueError) as error:
        sys.stderr.write("demo: cannot start: %s\n" % error)
        return 1
    finally:
        if feeds is not None:
            feeds.stop()
        children.stop()
        shutil.rmtree(work, ignore_errors=True)
        os.close(lock)


if __name__ == "__main__":
    sys.exit(main())
