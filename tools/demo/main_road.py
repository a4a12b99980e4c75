#!/usr/bin/env python3
"""The client's main road, driven through its real windows: log in, take a door call with
video, open the door, hang up, hand a second start over to the running window, and quit from
the tray menu.

    main_road.py --tour --program <orvy> --screens <folder>
        The demo installation runs already ($ORVY_DATA_ROOT holds its settings and ports,
        PULSE_SERVER names its sound server when it has one). Saves the login, main and call
        windows as PNG files in <folder> and prints their paths.

    main_road.py --check --program <orvy> --compare <kvo-screenshot-compare>
                 --references <folder> --failures <folder> [--build <build folder>] [--update]
        Starts a demo installation of its own (with its own sound server) in a temporary data
        root, drives the road and checks every step; the three screens are compared with
        their references (--update, or KVO_UPDATE_SCREENSHOTS=1 as for the GUI tests, rewrites
        them instead). On a failure the screens, their
        diffs and the logs stay in the failures folder. Exit status 0 when every step passed.

Both run on the X server of DISPLAY with a tray host (cmake/gui-test/run_under_xvfb.py
--tray). The windows are found by their native titles; clicks go to grid positions of the
windows' layout at scale 1 (column n, row m: the cell at x = 21 + 40 n, y = 22 + 40 m from the
window's origin). Needs xdotool, xprop and ImageMagick (import, convert). Every wait is
bounded."""
import argparse
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
LAUNCHER = os.path.join(HERE, "demo_installation.py")
RING = os.path.join(TOP, "scripts", "demo", "ring.sh")
ENGLISH_CATALOG = os.path.join(TOP, "desktop_client", "VAdid", "assets", "locales",
                               "VAdid_en.ts")

LOGIN_TITLE = "Orvy - Login"
WIDGET_TITLE = "Orvy - Widget"
MAIN_TITLE_SOURCE = ("MainWindow", "Vantor PC Client")

# What the GUI tests pin for a screenshot to match its reference (kvo_gui_test_env_impl in
# cmake/KvoGuiTest.cmake, which ctest gives this check): the font DPI (above 96 dpi, as an X
# server may report, the windows take their double-size images, scaled down), the GL
# rasteriser, fonts, platform and scale; and the leak check's start. Run by hand, the check
# sets them itself.
GUI_TEST_ENV = {
    "GALLIUM_DRIVER": "softpipe",
    "DRAW_USE_LLVM": "0",
    "QT_QPA_PLATFORM": "xcb",
    "QT_FONT_DPI": "96",
    "QT_QPA_PLATFORMTHEME": "",
    "QT_ACCESSIBILITY": "0",
    "NO_AT_BRIDGE": "1",
    "QT_AUTO_SCREEN_SCALE_FACTOR": "0",
    "QT_SCALE_FACTOR": "1",
    "KVO_LEAK_CHECK_SKIP_STARTUP": "1",
}
GUI_TEST_FONTS = os.path.join(TOP, "cmake", "gui-test", "fonts.conf.in")
# The leak check's libraries kept loaded when ctest names none: the GL driver and ALSA's
# plug-ins (file patterns, cmake/lsan/lsan_options.cpp).
GUI_TEST_KEEP_LOADED = "/usr/lib/*/dri/swrast_dri.so:/usr/lib/*/alsa-lib/libasound_module_*.so"

START_BOUND_S = 120.0
STEP_BOUND_S = 60.0
STOP_BOUND_S = 60.0
LOG_LINE = re.compile(r"^[A-Z]+ *: \d{4}-\d\d-\d\dT")

# The grid at scale 1: cells of 38 pixels with gaps of 2, inside a border of 21 pixels at the
# sides and below a title bar of 20 pixels and a top margin of 2.
CELL = 38
STEP = 40
LEFT = 21
TOP_ROW = 22

# Clicks, as (column, row) cells; a row counted from the bottom is negative (-1 the last). A
# command button row spans the last two rows, so its click lies on the lower edge of the first.
LOGIN_PASSWORD = (3, 8)      # the password field of the form (form at row 2, its header first)
LOGIN_LOG_IN = (7, -1)       # "Log In": column 5 of the last row, four cells wide
CALL_ACCEPT = (1, -2)        # the first command button while ringing
CALL_HANG_UP = (1, -2)       # the first command button once accepted
CALL_OPEN_DOOR = (10, -2)    # the third command button once accepted (with and without snapshot)


def grid_rows(height):
    """The number of grid rows of a window of this height."""
    return int((height - TOP_ROW - 21 + 2) / STEP + 0.5)


def call_picture(window):
    """The call window's picture area (the door video), masked in its reference: the content
    area from row 2 between the side borders, above the command row and its two free rows."""
    _, _, width, height = geometry(window)
    top = TOP_ROW + 2 * STEP
    return (LEFT, top, width - 2 * LEFT, height - 21 - 4 * STEP - top)


# The colour bars of the door camera's test pattern, in their order from the left.
BARS = [("yellow", (192, 192, 0)), ("cyan", (0, 192, 192)), ("green", (0, 192, 0)),
        ("magenta", (192, 0, 192)), ("red", (192, 0, 0)), ("blue", (0, 0, 192))]


class RoadError(Exception):
    pass


def wait_until(condition, bound, interval=0.1):
    deadline = time.monotonic() + bound
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          **kwargs).stdout


def main_window_title():
    """The main window's title in the English catalog (its source text when it has none)."""
    context, source = MAIN_TITLE_SOURCE
    try:
        tree = ElementTree.parse(ENGLISH_CATALOG)
    except (OSError, ElementTree.ParseError):
        return source
    for element in tree.getroot().iter("context"):
        if element.findtext("name") != context:
            continue
        for message in element.iter("message"):
            if message.findtext("source") == source:
                text = message.findtext("translation")
                return text if text else source
    return source


# ---- windows ----------------------------------------------------------------------------------

def visible_windows(pid):
    return run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).split()


def window_name(window):
    return run(["xdotool", "getwindowname", window]).strip()


def window_by_title(pid, title):
    for window in visible_windows(pid):
        if window_name(window) == title:
            return window
    return None


def geometry(window):
    """(x, y, width, height) of a window on the screen; None when it is gone."""
    out = run(["xdotool", "getwindowgeometry", "--shell", window])
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    try:
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))
    except (KeyError, ValueError):
        return None


def click_cell(window, cell, below=CELL // 2):
    column, row = cell
    if row < 0:
        row += grid_rows(geometry(window)[3])
    x = LEFT + STEP * column + CELL // 2
    y = TOP_ROW + STEP * row + below
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"],
                   check=True)


def park_pointer():
    """The pointer away from every window (bottom-right corner), so no hover state is grabbed."""
    subprocess.run(["xdotool", "mousemove", "1279", "1023"], check=True)


def grab(window):
    """The window's area as the screen shows it: (width, height, RGB bytes); None when gone."""
    box = geometry(window)
    if not box:
        return None
    x, y, w, h = box
    out = subprocess.run(["import", "-silent", "-window", "root", "-crop",
                          "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "ppm:-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return parse_ppm(out)


def parse_ppm(data):
    """(width, height, RGB bytes) of a binary PPM with 8-bit channels; None when it is not one."""
    # "P6", width, height and the largest value, each after white space, then one white-space
    # byte and the pixels (whose first bytes may look like white space too).
    fields = []
    position = 0
    while len(fields) < 4:
        while position < len(data) and data[position:position + 1].isspace():
            position += 1
        end = position
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        if end == position:
            return None
        fields.append(data[position:end])
        position = end
    pixels = data[position + 1:]
    if fields[0] != b"P6" or fields[3] != b"255":
        return None
    width, height = int(fields[1]), int(fields[2])
    if len(pixels) != width * height * 3:
        return None
    return width, height, pixels


def drawn(image):
    """False for a grab of one colour only: a window mapped but not yet drawn."""
    pixels = image[2]
    return pixels.count(pixels[:3]) * 3 != len(pixels)


def masked(image, masks):
    """The image with the masked rectangles black (a live picture there changes all the
    time)."""
    if image is None or not masks:
        return image
    width, height, pixels = image
    pixels = bytearray(pixels)
    for mx, my, mw, mh in masks:
        x0, x1 = max(0, mx), min(width, mx + mw)
        for y in range(max(0, my), min(height, my + mh)):
            if x1 > x0:
                pixels[(y * width + x0) * 3:(y * width + x1) * 3] = bytes((x1 - x0) * 3)
    return width, height, bytes(pixels)


def grab_stable(window, bound=STEP_BOUND_S, masks=()):
    """A drawn grab once two in a row, half a second apart, agree outside the masks; None
    when they never do within the bound."""
    park_pointer()
    last = [None]

    def settled():
        current = grab(window)
        seen = masked(current, masks)
        same = seen is not None and seen == last[0] and drawn(seen)
        last[0] = seen
        return current if same else None

    return wait_until(settled, bound, 0.5)


def command_row(image):
    """The pixels of a call window's command row (the last two grid rows); None without a grab."""
    if image is None:
        return None
    width, height, pixels = image
    top = TOP_ROW + STEP * (grid_rows(height) - 2)
    return pixels[top * width * 3:(top + 2 * STEP) * width * 3]


def save_png(image, path):
    width, height, pixels = image
    header = b"P6 %d %d 255\n" % (width, height)
    subprocess.run(["convert", "ppm:-", "png:" + path], input=header + pixels, check=True)
    return path


def bars_shown(image, area):
    """True when some row of the area shows the test pattern's colour bars in their order."""
    width, height, pixels = image
    ax, ay, aw, ah = area
    for y in range(ay + ah // 6, min(height, ay + ah * 5 // 6), max(1, ah // 24)):
        runs = []
        for x in range(ax, min(width, ax + aw)):
            offset = (y * width + x) * 3
            r, g, b = pixels[offset], pixels[offset + 1], pixels[offset + 2]
            name = None
            for bar, (br, bg, bb) in BARS:
                if abs(r - br) < 56 and abs(g - bg) < 56 and abs(b - bb) < 56:
                    name = bar
                    break
            if runs and runs[-1][0] == name:
                runs[-1][1] += 1
            else:
                runs.append([name, 1])
        order = [name for name, length in runs if name and length >= 8]
        wanted = [bar for bar, _ in BARS]
        found = 0
        for name in order:
            if found < len(wanted) and name == wanted[found]:
                found += 1
        if found == len(wanted):
            return True
    return False


# ---- the program --------------------------------------------------------------------------

class Orvy:
    """One run of the program, its console log collected line by line (through a terminal, so
    that it comes line by line)."""

    def __init__(self, program, args, env):
        self.lines = []
        self.lock = threading.Lock()
        master, slave = pty.openpty()
        self.process = subprocess.Popen([program] + list(args), env=env,
                                        stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        os.close(slave)
        self.master = master
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            buffer += chunk
            *complete, buffer = buffer.split(b"\n")
            with self.lock:
                self.lines.extend(l.decode(errors="replace").rstrip("\r") for l in complete)
        with self.lock:
            if buffer:
                self.lines.append(buffer.decode(errors="replace").rstrip("\r"))
        os.close(self.master)

    @property
    def pid(self):
        return self.process.pid

    def output(self):
        with self.lock:
            return list(self.lines)

    def has(self, text):
        return any(text in line for line in self.output())

    def finish(self, bound=STOP_BOUND_S):
        try:
            code = self.process.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(bound)
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def tray_close(pid):
    """Opens the tray icon's menu of the program and chooses its first entry (quit)."""
    def icon():
        for window in visible_windows(pid):
            box = geometry(window)
            if box and box[2] <= 64 and box[3] <= 64:
                return window
        return None

    def menu():
        for window in visible_windows(pid):
            kind = run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"])
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind:
                return window
        return None

    window = wait_until(icon, START_BOUND_S)
    if not window:
        raise RoadError("no tray icon")
    subprocess.run(["xdotool", "mousemove", "--window", window, "4", "4", "click", "3"],
                   check=True)
    if not wait_until(menu, STEP_BOUND_S):
        raise RoadError("the tray menu did not open")
    # The open menu grabs the keyboard: its first entry, then activate.
    subprocess.run(["xdotool", "key", "Down", "Return"], check=True)


# ---- the demo installation ----------------------------------------------------------------

def read_ports(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            if name:
                values[name] = value
    return values


def simulator_state(rpc_port):
    with urllib.request.urlopen("http://127.0.0.1:%s/_control/state" % rpc_port,
                                timeout=5) as reply:
        return json.load(reply)


def door_openings(rpc_port):
    return simulator_state(rpc_port).get("effects", {}).get("doorOpenings", [])


def journal(rest_control_port):
    """The installation's call journal."""
    with urllib.request.urlopen("http://127.0.0.1:%s/_control/gateway" % rest_control_port,
                                timeout=5) as reply:
        return json.load(reply).get("journal", [])


class Launcher:
    """The demo installation started by the check, stopped by its process id."""

    def __init__(self, root, build, work, name="launcher"):
        self.out_path = os.path.join(work, name + ".out")
        self.err_path = os.path.join(work, name + ".err")
        args = [sys.executable, LAUNCHER, "--root", root, "--sound"]
        if build:
            args += ["--build", build]
        env = dict(os.environ)
        env.pop("PULSE_SERVER", None)
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=open(self.out_path, "w"),
                                        stderr=open(self.err_path, "w"), env=env)

    def ready(self):
        def done():
            if self.process.poll() is not None:
                return "ended"
            with open(self.out_path, encoding="utf-8") as f:
                return "ready" if "READY" in f.read().split() else None
        state = wait_until(done, 300.0, 0.2)
        if state != "ready":
            with open(self.err_path, encoding="utf-8") as f:
                raise RoadError("the demo installation did not start: " + f.read())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Ring:
    """scripts/demo/ring.sh in the background; its door station's messages kept in a folder."""

    def __init__(self, env, logs):
        self.logs = logs
        os.makedirs(logs, exist_ok=True)
        self.output = open(os.path.join(logs, "ring.out"), "w")
        self.process = subprocess.Popen(["bash", RING], env=dict(env, RING_LOG_DIR=logs),
                                        stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT)

    def messages(self):
        try:
            with open(os.path.join(self.logs, "door-messages.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def received(self, first_line):
        """True when the door station received a message starting with first_line."""
        blocks = self.messages().split("-----------------------------------------------")
        return any(" message received" in block and
                   any(line.startswith(first_line) for line in block.splitlines())
                   for block in blocks)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# ---- the road -----------------------------------------------------------------------------

class Road:
    def __init__(self, args, env, screens, checker=None):
        self.args = args
        self.env = env
        self.screens = screens
        self.checker = checker
        self.runs = []
        self.saved = []

    def start(self, extra=()):
        run_ = Orvy(self.args.program, extra, self.env)
        self.runs.append(run_)
        return run_

    def wait_window(self, orvy, title, bound=START_BOUND_S):
        window = wait_until(lambda: window_by_title(orvy.pid, title), bound, 0.2)
        if not window:
            raise RoadError("no window '%s'" % title)
        return window

    def shot(self, window, name, masks=(), bound=STEP_BOUND_S):
        """Saves the window's picture once it has settled outside the masks (a live picture);
        with a checker, until it matches its reference there (bounded)."""
        path = os.path.join(self.screens, name + ".png")
        if self.checker:
            self.checker.match(window, name, masks, bound)
        else:
            image = grab_stable(window, bound, masks)
            if image is None:
                raise RoadError("the window of %s never settled" % name)
            save_png(image, path)
            self.saved.append(path)

    def log_in(self, orvy, shots=True):
        login = self.wait_window(orvy, LOGIN_TITLE)
        if shots:
            self.shot(login, "login")
        subprocess.run(["xdotool", "windowfocus", "--sync", login], check=False)
        click_cell(login, LOGIN_PASSWORD)
        # A password saved by an earlier login fills the field: typed over, not added to.
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "40", "demo"], check=True)
        click_cell(login, LOGIN_LOG_IN)
        main = self.wait_window(orvy, main_window_title())
        if not wait_until(lambda: window_by_title(orvy.pid, LOGIN_TITLE) is None, STEP_BOUND_S):
            raise RoadError("the login window stayed after the login")
        if shots:
            self.shot(main, "main")
        return main

    def door_call(self, orvy, ring, rpc_port, check):
        call = self.wait_window(orvy, WIDGET_TITLE, STEP_BOUND_S)
        # The door video arrives while the call rings: the picture shows the camera's bars.
        picture = call_picture(call)

        def bars():
            image = grab(call)
            return image is not None and bars_shown(image, picture)

        if not wait_until(bars, STEP_BOUND_S, 0.3) and check:
            raise RoadError("the door video (the test bars) did not show in the call window")
        self.shot(call, "call", [picture])
        ringing = command_row(grab(call))
        click_cell(call, CALL_ACCEPT, CELL + 1)
        answered = wait_until(lambda: ring.received("SIP/2.0 200 OK"), STEP_BOUND_S)
        if check and not answered:
            raise RoadError("the door station got no 200 for its call")
        # The window shows the talk's commands (hang up in place of accept and reject) before
        # the next click lands on them.
        park_pointer()
        last = [ringing]

        def talk_commands():
            row = command_row(grab(call))
            changed = row is not None and row != ringing and row == last[0]
            last[0] = row
            return changed

        if not wait_until(talk_commands, STEP_BOUND_S, 0.3):
            raise RoadError("the call window kept its ringing commands after the answer")
        click_cell(call, CALL_OPEN_DOOR, CELL + 1)
        opened = wait_until(lambda: door_openings(rpc_port), STEP_BOUND_S, 0.2)
        if check and opened != ["7001"]:
            raise RoadError("door openings at the installation: %r, expected ['7001']" % (opened,))
        click_cell(call, CALL_HANG_UP, CELL + 1)
        try:
            status = ring.process.wait(timeout=STEP_BOUND_S)
        except subprocess.TimeoutExpired:
            status = None
        if check:
            if status != 0:
                raise RoadError("the door station ended with %r" % status)
            if not ring.received("BYE "):
                raise RoadError("the door station got no BYE")
            if not wait_until(lambda: window_by_title(orvy.pid, WIDGET_TITLE) is None,
                              STEP_BOUND_S):
                raise RoadError("the call window stayed after the call")
            if door_openings(rpc_port) != ["7001"]:
                raise RoadError("door openings after the call: %r" % door_openings(rpc_port))

    def close(self, orvy, check, ini):
        main = window_by_title(orvy.pid, main_window_title())
        box = geometry(main) if main else None
        tray_close(orvy.pid)
        code = orvy.finish()
        if not check:
            return
        if code != 0:
            raise RoadError("the program ended with %r after the tray menu's quit" % code)
        lines = [line for line in orvy.output() if LOG_LINE.match(line)]
        if not lines or not lines[-1].endswith("Orvy application stopped."):
            raise RoadError("the last log line is not the end: %r" % (lines[-1:],))
        if any("Sanitizer" in line and "ERROR" in line for line in orvy.output()):
            raise RoadError("a sanitizer report")
        if not box:
            raise RoadError("no main window before the quit")
        stored = read_ini_group(ini, "wndmain")
        wanted = {"pos": "@Point(%d %d)" % box[:2], "size": "@Size(%d %d)" % box[2:]}
        if stored.get("pos") != wanted["pos"] or stored.get("size") != wanted["size"]:
            raise RoadError("the main window's geometry in the settings: %r, the window: %r"
                            % (stored, wanted))


def read_ini_group(path, group):
    values = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                current = line[1:-1]
            elif current == group and "=" in line:
                key, _, value = line.partition("=")
                values[key.strip()] = value.strip()
    return values


class Checker:
    """Matches grabs with their references through the GUI tests' comparator."""

    def __init__(self, compare, references, failures, update):
        self.compare = compare
        self.references = references
        self.failures = failures
        self.update = update

    def match(self, window, name, masks, bound):
        reference = os.path.join(self.references, name + ".png")
        work = tempfile.mkdtemp(prefix="road-shot-")
        grab_path = os.path.join(work, name + ".png")
        diff_path = os.path.join(work, name + "-diff.png")
        verdict = [""]

        def matches():
            image = grab_stable(window, STEP_BOUND_S, masks)
            if image is None:
                verdict[0] = "the window never settled"
                return False
            save_png(image, grab_path)
            if self.update:
                return True
            result = subprocess.run(
                [self.compare, grab_path, reference, diff_path] +
                ["%d,%d,%d,%d" % mask for mask in masks],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            verdict[0] = result.stdout.strip()
            if result.returncode == 2:  # no reference: waiting changes nothing
                raise RoadError("%s: %s (the references are made with --update and reviewed "
                                "by eye)" % (name, verdict[0]))
            return result.returncode == 0

        def keep():
            os.makedirs(self.failures, exist_ok=True)
            for path in (grab_path, diff_path):
                if os.path.exists(path):
                    shutil.copy(path, self.failures)

        try:
            try:
                matched = wait_until(matches, bound, 0.5)
            except RoadError:
                keep()
                raise
            if matched:
                if self.update:
                    os.makedirs(self.references, exist_ok=True)
                    shutil.copy(grab_path, reference)
                    print("road: reference rewritten: %s" % reference, flush=True)
                return
            keep()
            raise RoadError("%s does not match its reference: %s (grab and diff kept in %s)"
                            % (name, verdict[0], self.failures))
        finally:
            shutil.rmtree(work, ignore_errors=True)


def tour(args):
    root = os.environ.get("ORVY_DATA_ROOT")
    if not root:
        sys.stderr.write("road: ORVY_DATA_ROOT names no demo installation\n")
        return 2
    ports = read_ports(os.path.join(root, "demo", "ports.env"))
    os.makedirs(args.screens, exist_ok=True)
    env = dict(os.environ)
    road = Road(args, env, args.screens)
    ring = None
    orvy = road.start()
    try:
        road.log_in(orvy)
        ring = Ring(env, tempfile.mkdtemp(prefix="road-ring-"))
        road.door_call(orvy, ring, ports["RPC_PORT"], check=False)
        road.close(orvy, False, None)
    except RoadError as error:
        sys.stderr.write("road: %s\n" % error)
        return 1
    finally:
        if ring:
            ring.stop()
            shutil.rmtree(ring.logs, ignore_errors=True)
        orvy.kill()
    for path in road.saved:
        print(path)
    return 0


def gui_test_environment(env, work):
    """env with what the GUI tests pin (GUI_TEST_ENV). The fonts and the leak check's options
    that ctest gives are kept; without them the check writes its own fonts into work."""
    env.update(GUI_TEST_ENV)
    fonts = env.get("FONTCONFIG_FILE")
    if not (fonts and os.path.isfile(fonts)):
        with open(GUI_TEST_FONTS, encoding="utf-8") as f:
            text = f.read().replace("@KVO_GUI_TEST_FONT_CACHE@",
                                    os.path.join(work, "fontconfig-cache"))
        env["FONTCONFIG_FILE"] = os.path.join(work, "fonts.conf")
        with open(env["FONTCONFIG_FILE"], "w", encoding="utf-8") as f:
            f.write(text)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    env.setdefault("KVO_LEAK_CHECK_KEEP_LOADED", GUI_TEST_KEEP_LOADED)
    return env


def check(args):
    work = tempfile.mkdtemp(prefix="road-check-")
    root = os.path.join(work, "root")
    os.makedirs(root)
    launcher = Launcher(root, args.build, work)
    road = None
    ring = None
    ok = False
    step = "start"
    try:
        launcher.ready()
        ports = read_ports(os.path.join(root, "demo", "ports.env"))
        ini = os.path.join(root, "Orvy", "Orvy.ini")
        with open(ini, "a", encoding="utf-8") as f:
            # DEBUG: the program's last line.
            f.write("[logging]\nglobal=debug\n")
        env = dict(os.environ)
        env.update({"ORVY_DATA_ROOT": root, "HOME": work,
                    "XDG_CONFIG_HOME": os.path.join(work, "config"),
                    "XDG_DATA_HOME": os.path.join(work, "data"),
                    "JACK_NO_START_SERVER": "1"})
        if "PULSE_SERVER" in ports:
            env["PULSE_SERVER"] = ports["PULSE_SERVER"]
        gui_test_environment(env, work)
        # No session bus: the password stays in the settings file, scrambled.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/road-bus"
        update = args.update or os.environ.get("KVO_UPDATE_SCREENSHOTS") == "1"
        checker = Checker(args.compare, args.references, args.failures, update)
        road = Road(args, env, work, checker)
        first = road.start()
        step = "log in"
        road.log_in(first)
        step = "door call"
        ring = Ring(env, os.path.join(work, "ring"))
        road.door_call(first, ring, ports["RPC_PORT"], check=True)
        # The installation recorded the answered call (ring.sh reports it when it ends).
        if not any(entry.get("callNumber") == "7001" and entry.get("state") == "ACCEPTED"
                   for entry in journal(ports["REST_CONTROL_PORT"])):
            raise RoadError("the installation's journal has no answered call from 7001: %r"
                            % journal(ports["REST_CONTROL_PORT"]))
        step = "second start"
        second = road.start()
        if second.finish(STOP_BOUND_S) != 0:
            raise RoadError("the second start did not end with 0")
        if not wait_until(lambda: first.has("request: show main window"), STEP_BOUND_S):
            raise RoadError("the running program did not get the show request")
        if not road.wait_window(first, main_window_title(), STEP_BOUND_S):
            raise RoadError("no main window after the show request")
        step = "quit from the tray"
        road.close(first, True, ini)
        # The demo again on the same data root: the client trusts the installation's CA of
        # its first login only, so a login now shows that the demo kept its certificates.
        step = "second start of the demo"
        launcher.stop()
        if launcher.process.returncode != 0:
            raise RoadError("the demo installation ended with %r" % launcher.process.returncode)
        launcher = Launcher(root, args.build, work, "launcher-2")
        launcher.ready()
        ports = read_ports(os.path.join(root, "demo", "ports.env"))
        if "PULSE_SERVER" in ports:
            env["PULSE_SERVER"] = ports["PULSE_SERVER"]
        step = "log in to the restarted demo"
        again = road.start()
        road.log_in(again, shots=False)
        # Its quit is the first run's (checked above): this run ends with the check.
        again.kill()
        ok = True
        print("road: every step passed", flush=True)
        return 0
    except (RoadError, OSError, subprocess.SubprocessError) as error:
        sys.stderr.write("road: step '%s' failed: %s\n" % (step, error))
        return 1
    finally:
        if ring:
            ring.stop()
        for orvy in (road.runs if road else []):
            orvy.kill()
        launcher.stop()
        if not ok:
            keep_logs(road, ring, launcher, work, args.failures)
        shutil.rmtree(work, ignore_errors=True)


def keep_logs(road, ring, launcher, work, failures):
    os.makedirs(failures, exist_ok=True)
    for number, orvy in enumerate(road.runs if road else [], start=1):
        with open(os.path.join(failures, "orvy-%d.log" % number), "w") as f:
            f.write("\n".join(orvy.output()) + "\n")
    if ring:
        for name in os.listdir(ring.logs):
            shutil.copy(os.path.join(ring.logs, name), failures)
    for name in sorted(os.listdir(work)):
        if name.startswith("launcher"):  # each start of the demo
            shutil.copy(os.path.join(work, name), failures)
    sys.stderr.write("road: screens, diffs and logs kept in %s\n" % failures)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--tour", action="store_true",
                      help="the demo's tour on the running demo installation")
    mode.add_argument("--check", action="store_true",
                      help="the end-to-end check on a demo installation of its own, with the "
                           "environment of the GUI tests (set here when ctest does not give "
                           "it)")
    parser.add_argument("--program", required=True, help="the built program (orvy)")
    parser.add_argument("--screens", help="--tour: where the screens go")
    parser.add_argument("--compare", help="--check: the screenshot comparator")
    parser.add_argument("--references", help="--check: the reference screens")
    parser.add_argument("--failures", help="--check: where screens, diffs and logs stay")
    parser.add_argument("--build", help="--check: the build folder (its tones)")
    parser.add_argument("--update", action="store_true",
                        help="--check: rewrite the references (review them by eye)")
    args = parser.parse_args(argv)
    if not os.environ.get("DISPLAY"):
        parser.error("needs DISPLAY (run it under cmake/gui-test/run_under_xvfb.py --tray)")
    if args.tour:
        if not args.screens:
            parser.error("--tour needs --screens")
        return tour(args)
    if not (args.compare and args.references and args.failures):
        parser.error("--check needs --compare, --references and --failures")
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
