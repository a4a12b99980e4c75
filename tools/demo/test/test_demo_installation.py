#!/usr/bin/env python3
"""The demo launcher: it reports READY with ports that listen on loopback, writes the settings
the client reads, and leaves no child behind when it is told to stop or its parent dies."""
import configparser
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "..", "demo_installation.py")
# Bounds of the waits (a loaded machine makes the PKI and the simulator slow); never sleeps.
READY_BOUND_S = 180.0
STOP_BOUND_S = 30.0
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


if __name__ == "__main__":
    unittest.main()
