#!/usr/bin/env python3
"""A demo installation on loopback for the client: a SIP registrar (sipp), the installation
simulator (JSON-RPC, REST gateway, init and CA services, MQTT with its own mosquitto) with the
demo's users, doors, camera and door images, and optionally a sound server of its own.

    demo_installation.py --root <data root> [--build <build folder>] [--sound]

Everything listens on 127.0.0.1, on ports the system picks. The data root gets the tones
(from <build>/share/orvy), the "KVO/ringtones" link and the settings file
<root>/Orvy/Orvy.ini with the server, every port, the user "demo", English and the tray icon
on. When everything runs, the launcher prints one "NAME=value" line per port and then
"READY" (and writes the same into <root>/demo/ports.env). It stops its children by their
process ids on SIGTERM or SIGINT, and when its parent goes away. With --sound it prints
"PULSE_SERVER=unix:<socket>" for the client as well.

Python standard library only; needs sipp, gst-launch-1.0, openssl and mosquitto (and
pulseaudio for --sound)."""
import argparse
import base64
import ctypes
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
SIM = os.path.join(TOP, "tools", "installation-sim", "installation_sim.py")
MAKE_PKI = os.path.join(TOP, "tools", "test-pki", "make-test-pki.sh")
REGISTRAR = os.path.join(TOP, "libs", "libnukmedia", "sipstack", "test", "scenarios",
                         "registrar_loop.xml")
DATA = os.path.join(HERE, "demo_data.json")
START_BOUND_S = 60.0
STOP_BOUND_S = 10.0
PR_SET_PDEATHSIG = 1

# Door images: one still of a test pattern each (videotestsrc pattern numbers).
IMAGE_PATTERNS = (0, 18, 11)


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


def make_images(folder):
    images = []
    for number, pattern in enumerate(IMAGE_PATTERNS, start=1):
        path = os.path.join(folder, "door%d.jpg" % number)
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=1",
                        "pattern=%d" % pattern, "!",
                        "video/x-raw,width=720,height=576", "!", "jpegenc", "!",
                        "filesink", "location=" + path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        with open(path, "rb") as f:
            images.append(base64.b64encode(f.read()).decode("ascii"))
    return images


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


def write_settings(root, ports):
    folder = os.path.join(root, "Orvy")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    ini = {
        "rpc": {"server": "127.0.0.1", "port": ports["RPC_PORT"], "user": "demo"},
        "sip": {"localport": ports["CLIENT_SIP_PORT"]},
        "audio": {"portrangestart": ports["CLIENT_RTP_PORT"], "portrangewidth": 20},
        "video": {"portrangestart": ports["CLIENT_VIDEO_PORT"], "portrangewidth": 10},
        "mqtt": {"mqttport": ports["MQTT_TLS_PORT"]},
        "devel": {"hvxrestport": ports["REST_PORT"], "hvxinitport": ports["INIT_PORT"],
                  "hvxcaport": ports["CA_PORT"]},
        "gui": {"language": "en_US"},
        "common": {"stayinnotify": "true"},
    }
    path = os.path.join(folder, "Orvy.ini")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        for group, values in ini.items():
            f.write("[%s]\n" % group)
            for key, value in values.items():
                f.write("%s=%s\n" % (key, value))
            f.write("\n")
    return path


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


def start_registrar(children, work, user, password):
    """sipp as registrar on a free UDP port; a port taken between pick and bind: try again."""
    for _ in range(5):
        port = free_port(socket.SOCK_DGRAM)
        log = open(os.path.join(work, "registrar.log"), "w")
        process = children.start(
            "registrar",
            ["sipp", "-sf", REGISTRAR, "-i", "127.0.0.1", "-p", str(port), "-nostdin",
             "-set", "user", user, "-set", "password", password,
             "-trace_err", "-error_file", os.path.join(work, "registrar-errors.log")],
            stdout=log, stderr=subprocess.STDOUT, cwd=work)
        # sipp holds the port once it runs; it ends at once when the bind fails.
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline and process.poll() is None:
            if udp_port_taken(port):
                return port
            time.sleep(0.05)
        if process.poll() is None:
            return port
    raise RuntimeError("sipp did not start as registrar (see %s)" % work)


def udp_port_taken(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


def start_pulse(children, work):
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
    socket_path = os.path.join(runtime, "pulse", "native")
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
    os.makedirs(root, exist_ok=True)

    children = Children()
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

        subprocess.run([MAKE_PKI, os.path.join(work, "pki")], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        ports = {}
        ports["REGISTRAR_PORT"] = start_registrar(children, work, user["config"]["account"],
                                                  user["config"]["sipPassword"])
        data["config"]["port"] = ports["REGISTRAR_PORT"]
        data["images"] = [dict(image, content=content) for image, content in
                          zip(data["images"], make_images(work))]
        sim_data = os.path.join(work, "sim_data.json")
        with open(sim_data, "w", encoding="utf-8") as f:
            json.dump(data, f)

        sim = children.start(
            "simulator",
            [sys.executable, SIM, "--data", sim_data, "--rpc-port", "0", "--rest-port", "0",
             "--pki", os.path.join(work, "pki"), "--init-port", "0", "--ca-port", "0",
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

        pulse = start_pulse(children, work) if args.sound else None
        seed_tones(root, args.build)
        write_settings(root, ports)

        lines = ["%s=%d" % item for item in sorted(ports.items())]
        if pulse:
            lines.append("PULSE_SERVER=" + pulse)
        os.makedirs(os.path.join(root, "demo"), exist_ok=True)
        with open(os.path.join(root, "demo", "ports.env"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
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
        children.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
