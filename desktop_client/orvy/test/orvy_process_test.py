#!/usr/bin/env python3
"""The program as a process, each case on an X server of its own (run_under_xvfb.py, with
trayer as the tray host): a start error shown instead of an end (and a failed start's status
after it), settings that feed the start-up with values it cannot use, a second start handed
over to the running instance, and the end from the tray menu with exit status 0 and the last
line.

    orvy_process_test.py --program <orvy> <case>
Cases: DataRootIsAFile, SettingsFileIsAFolder, SipPortTaken, UnusableStartSettings,
TrayCloseAndSecondStart.

No installation is configured: the client starts its media stack without a sound server
(PULSE_SERVER points nowhere) and does not log in. Every wait is bounded."""
import argparse
import os
import pty
import re
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = None
# One budget for each case, inside ctest's time-out of the test (300 s): every wait takes what
# is left of it. The waits are for the program to get somewhere at all; an instrumented build on
# a loaded machine takes many times as long for its start and its end as on a quiet one, so no
# step has a shorter bound of its own.
CASE_BUDGET_S = 270.0
_deadline = None


def left():
    return max(0.0, _deadline - time.monotonic())
LOG_LINE = re.compile(r"^[A-Z]+ *: \d{4}-\d\d-\d\dT")
# A log line's thread: "LEVEL : time program[MODULE]:[thread]:..."
LOG_THREAD = re.compile(r"^[A-Z]+ *: \S+ [^\[\s]*\[[^\]]*\]:\[(\d+)\]:")
# The main thread's first line after the log file opened: without and with "-dbg".
LOG_OPENED = "main - 'Orvy' version '"
DEBUG_LOG_OPENED = "main - debug mode log dir '"


def wait_until(condition):
    while left() > 0:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class Orvy:
    """One run of the program, its standard output collected line by line."""

    def __init__(self, args, env):
        self.lines = []
        self.lock = threading.Lock()
        # The console log on a terminal, so that it comes line by line (into a pipe it would
        # come in blocks).
        master, slave = pty.openpty()
        self.process = subprocess.Popen([PROGRAM] + args, env=env, stdin=subprocess.DEVNULL,
                                        stdout=slave, stderr=slave)
        os.close(slave)
        self.master = master
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        buffer = b""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # EIO: the program and every holder of the terminal are gone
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

    def output(self):
        with self.lock:
            return list(self.lines)

    def has(self, text, level=None):
        return any(text in line and (level is None or line.startswith(level))
                   for line in self.output())

    def wait_for(self, text, level=None):
        return wait_until(lambda: self.has(text, level))

    def finish(self):
        """The exit code; None when the program did not end within the case's budget."""
        try:
            code = self.process.wait(timeout=left())
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(left())
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def report(self):
        return "\n".join(self.output()[-80:])


def log_lines(folder, prefix):
    """The lines of a log's files (<prefix>.log and its older <prefix>N.log), oldest first."""
    older = []
    for name in os.listdir(folder):
        match = re.fullmatch(re.escape(prefix) + r"(\d+)\.log", name)
        if match:
            older.append((int(match.group(1)), name))
    lines = []
    for name in [n for _, n in sorted(older, reverse=True)] + [prefix + ".log"]:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                lines.extend(f.read().splitlines())
    return lines


def visible_windows(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return set(found.stdout.split())


def window_named(pid, title):
    for window in visible_windows(pid):
        name = subprocess.run(["xdotool", "getwindowname", window], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout.strip()
        if name == title:
            return window
    return None


def login_window(pid):
    return window_named(pid, "Orvy - Login")


def cancel_login(pid):
    """Presses the login window's Cancel (the first four cells of its last row at scale 1),
    which ends the program."""
    window = wait_until(lambda: login_window(pid))
    if not window:
        return False
    geometry = subprocess.run(["xdotool", "getwindowgeometry", window], stdout=subprocess.PIPE,
                              text=True).stdout
    height = int(geometry.split("Geometry:")[-1].strip().split("x")[1])
    subprocess.run(["xdotool", "mousemove", "--window", window, "60", str(height - 40),
                    "click", "1"], check=True)
    return True


def answer_error_box(pid):
    """Presses the start-error box's button (the box is application-modal: the tray icon takes
    no click while it is open)."""
    def box():
        return window_named(pid, "Orvy - Error")

    window = wait_until(box)
    if not window:
        return False
    # The box's one button has the focus; a button takes the space key.
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "space"], check=True)
    return wait_until(lambda: box() is None)


def tray_close(pid):
    """Opens the tray icon's menu of process pid and chooses its first entry, "Close"."""
    def icon():
        for window in visible_windows(pid):
            geometry = subprocess.run(["xdotool", "getwindowgeometry", window],
                                      stdout=subprocess.PIPE, text=True).stdout
            size = geometry.split("Geometry:")[-1].strip().split("x")
            if len(size) == 2 and int(size[0]) <= 64 and int(size[1]) <= 64:
                return window
        return None

    window = wait_until(icon)
    if not window:
        return False
    def menu():
        # The program's other windows (the login window, a message box) may be mapped
        # meanwhile: the menu is the one of the pop-up menu type.
        for shown in visible_windows(pid):
            kind = subprocess.run(["xprop", "-id", shown, "_NET_WM_WINDOW_TYPE"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True).stdout
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind:
                return shown
        return None

    subprocess.run(["xdotool", "mousemove", "--window", window, "4", "4", "click", "3"],
                   check=True)
    # The menu, once shown, grabs the keyboard: its first entry, then activate.
    if not wait_until(menu):
        return False
    subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
    return True


class ProcessTest(unittest.TestCase):
    def setUp(self):
        global _deadline
        _deadline = time.monotonic() + CASE_BUDGET_S
        self.work = tempfile.mkdtemp(prefix="orvy-process-")
        self.root = os.path.join(self.work, "root")
        os.makedirs(self.root)
        self.env = dict(os.environ)
        self.env.update({"ORVY_DATA_ROOT": self.root, "HOME": self.work,
                         "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
                         "PULSE_SERVER": "unix:/nonexistent/pulse/native",
                         "JACK_NO_START_SERVER": "1"})
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.kill()
        subprocess.run(["rm", "-rf", self.work])

    def settings(self, path, extra=""):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            # DEBUG: the lines of the start and the end that the cases look for.
            f.write("[common]\nstayinnotify=true\n\n[gui]\nlanguage=en_US\n\n"
                    "[logging]\nglobal=debug\n\n" + extra)
        return path

    def start(self, args=()):
        run = Orvy(list(args), self.env)
        self.runs.append(run)
        return run

    def close_from_tray(self, run):
        self.assertTrue(tray_close(run.process.pid), "no tray icon\n" + run.report())
        self.expect_clean_end(run)

    def expect_clean_end(self, run, status=0, last_line=True):
        self.assertEqual(run.finish(), status, run.report())
        # The last log line (the sanitizer's closing notes on standard error are no log lines;
        # it is a DEBUG line), and no sanitizer report.
        lines = [line for line in run.output() if LOG_LINE.match(line)]
        if last_line:
            self.assertTrue(lines and lines[-1].endswith("Orvy application stopped."),
                            run.report())
        self.assertFalse([line for line in run.output() if "Sanitizer" in line and
                          "ERROR" in line], run.report())

    def expect_early_lines_logged(self, run, folder, prefix, opened, expected=()):
        """What the program said before its log file opened (its main thread's lines on the
        console before the line `opened`, which comes right after) is in the log file as well:
        each line once, in the console's order, before `opened`. The texts `expected` are among
        them."""
        main = str(run.process.pid)
        said = [line for line in run.output() if LOG_LINE.match(line) and
                LOG_THREAD.match(line) and LOG_THREAD.match(line).group(1) == main]
        cut = next((i for i, line in enumerate(said) if opened in line), None)
        self.assertIsNotNone(cut, "no line '%s'\n%s" % (opened, run.report()))
        early = said[:cut]
        for text in expected:
            self.assertTrue(any(text in line for line in early),
                            "'%s' is not said before the log opens\n%s" % (text, run.report()))
        logged = log_lines(folder, prefix)
        where = []
        for line in early + [said[cut]]:
            found = [i for i, l in enumerate(logged) if l == line]
            self.assertEqual(len(found), 1, "in the log %d times: %s\n---- log:\n%s" %
                             (len(found), line, "\n".join(logged[-80:])))
            where.append(found[0])
        self.assertEqual(where, sorted(where), "\n".join(logged[-80:]))

    def expect_lines_logged_once(self, run, folder, prefix, texts):
        """Each console line that holds one of the texts is in the log file once."""
        logged = log_lines(folder, prefix)
        for text in texts:
            shown = [line for line in run.output() if LOG_LINE.match(line) and text in line]
            self.assertTrue(shown, text + "\n" + run.report())
            for line in shown:
                self.assertEqual(logged.count(line), 1, line)

    def test_DataRootIsAFile(self):
        os.rmdir(self.root)
        with open(self.root, "w") as f:
            f.write("not a folder")
        config = self.settings(os.path.join(self.work, "site.ini"))
        run = self.start(["-config", config])
        self.assertTrue(run.wait_for("main - error creating dir 'Orvy/logs' in '%s'" % self.root,
                                     "EMERG"), run.report())
        # The GUI is asked for the unspecified start error ("Unknown error.").
        self.assertTrue(run.wait_for("show error msg KVO_ERROR_MSG_UNSPECIFIED"), run.report())
        # The box's OK closes it; the program runs on and ends from the tray.
        self.assertTrue(answer_error_box(run.process.pid), "no error box\n" + run.report())
        self.close_from_tray(run)

    def test_SettingsFileIsAFolder(self):
        # A folder in the settings file's place: named in an ERROR line at the start, the
        # program runs with the defaults, the last save at the end is reported, and the folder
        # is left as it was. The defaults show no tray icon: the login window's Cancel ends the
        # program. The ERROR line is said before the log file opens and reaches it all the same:
        # the log in the data root (named after the settings file), and with "-dbg", which shows
        # the DEBUG lines, the log in the temporary folder.
        self.env["TMPDIR"] = self.work
        logs = os.path.join(self.root, "Orvy", "logs")
        rows = [("log in the data root", [], logs, "site", LOG_OPENED),
                ("debug log", ["-dbg"], self.work, "orvy", DEBUG_LOG_OPENED)]
        global _deadline
        for name, args, log_folder, log_prefix, opened in rows:
            with self.subTest(name):
                _deadline = time.monotonic() + CASE_BUDGET_S
                debug = bool(args)
                folder = os.path.join(self.work, name.replace(" ", "-"), "site.ini")
                os.makedirs(folder)
                os.chmod(folder, 0o755)
                problem = "SettingsImp - settings file '%s' is a folder" % folder
                run = self.start(args + ["-config", folder])
                self.assertTrue(run.wait_for(problem, "ERROR"), run.report())
                if debug:
                    self.assertTrue(run.wait_for("client interface started"), run.report())
                self.assertTrue(cancel_login(run.process.pid), "no login window\n" + run.report())
                self.expect_clean_end(run, last_line=debug)
                self.assertFalse(run.has("show error msg"), run.report())
                self.assertTrue(run.has("save - settings file '%s' cannot be written" % folder,
                                        "ERROR"), run.report())
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o755)
                self.assertEqual(os.listdir(folder), [])
                self.expect_early_lines_logged(run, log_folder, log_prefix, opened,
                                               [] if debug else [problem])
                self.expect_lines_logged_once(run, log_folder, log_prefix, [problem])

    def test_SipPortTaken(self):
        held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        held.bind(("0.0.0.0", 0))  # held, never used: no datagram leaves
        self.addCleanup(held.close)
        port = held.getsockname()[1]
        self.settings(os.path.join(self.root, "Orvy", "Orvy.ini"),
                      "[sip]\nlocalport=%d\n" % port)
        run = self.start()
        self.assertTrue(run.wait_for("toErrorMsgType - sip port in use", "EMERG"), run.report())
        self.assertTrue(run.wait_for("client interface start exception 1006", "EMERG"),
                        run.report())
        # "Cannot open SIP port." is the message of this kind.
        self.assertTrue(run.wait_for("show error msg KVO_ERROR_MSG_SIP_PORT_IN_USE"),
                        run.report())
        # The program cannot go on: the box's OK ends it, with the status of a failed start.
        self.assertTrue(answer_error_box(run.process.pid), "no error box\n" + run.report())
        self.expect_clean_end(run, 1)
        self.assertFalse(run.has("Stopping ClientInterface!"), run.report())
        # The log file exists in the data root.
        self.assertTrue(os.path.exists(os.path.join(self.root, "Orvy", "logs", "orvy.log")))

    def test_UnusableStartSettings(self):
        # The settings that feed the start-up, with values out of range, empty and of the wrong
        # type: each is refused as it is read (WARN with the key, the value and the default)
        # and the program starts with the default. The first row is a video port range that
        # would end past 65535.
        rows = [
            ("port ranges",
             "[video]\nportrangestart=65530\nportrangewidth=10\n"
             "[audio]\nportrangestart=65500\nportrangewidth=\n",
             ["[video]'portrangestart'='65530' is out of range, using the default '20500'",
              "[audio]'portrangewidth'='' toUInt failed, using the default '100'",
              "[audio]'portrangestart'='65500' is out of range, using the default '20000'"]),
            ("ports",
             "[sip]\nlocalport=70000\n[mqtt]\nmqttport=\n[rpc]\nport=10000x\n"
             "[devel]\nhvxrestport=-1\n",
             ["[sip]'localport'='70000' is out of range, using the default '0'",
              "[mqtt]'mqttport'='' toUInt failed, using the default '8883'",
              "[rpc]'port'='10000x' toUInt failed, using the default '10000'",
              "[devel]'hvxrestport'='-1' toUInt failed, using the default '8443'"]),
            ("intervals",
             "[devel]\nvideosubrefreshinterval=18446744073709551616\nautoanswer=true\n"
             "autoanswertalktimeout=soon\n[logging]\nfilecount=0\n",
             ["[devel]'videosubrefreshinterval'='18446744073709551616' toUInt failed, "
              "using the default '120'",
              "[devel]'autoanswertalktimeout'='soon' toUInt failed, using the default '0'",
              "[logging]'filecount'='0' is out of range, using the default '5'"]),
            # A size limit of 0 would rotate the log at every line: the earlier log with its
            # history would be gone after a few lines.
            ("log size", "[logging]\nfilesize=0\n",
             ["[logging]'filesize'='0' is out of range, using the default '2000000'"]),
            # Paths that lead nowhere or to a folder: the tones and the echo canceller's
            # configuration are looked for when they are used.
            ("paths", "[audio]\nringtone=/nonexistent/ring.wav\naeccfg=/\n", []),
        ]
        # The log of earlier runs, which every row keeps.
        logs = os.path.join(self.root, "Orvy", "logs")
        os.makedirs(logs)
        history = "INFO  : the history of earlier runs"
        with open(os.path.join(logs, "orvy.log"), "w") as f:
            f.write(history + "\n")

        def history_kept():
            for name in os.listdir(logs):
                with open(os.path.join(logs, name), errors="replace") as f:
                    if history in f.read():
                        return True
            return False

        global _deadline
        for name, extra, warnings in rows:
            with self.subTest(name):
                # Each row is a start and an end of its own, with a case's budget (ctest gives
                # this case the time of all its rows).
                _deadline = time.monotonic() + CASE_BUDGET_S
                self.settings(os.path.join(self.root, "Orvy", "Orvy.ini"), extra)
                run = self.start()
                self.assertTrue(run.wait_for("client interface started"), run.report())
                for warning in warnings:
                    self.assertTrue(run.has(warning, "WARN"), warning + "\n" + run.report())
                self.assertFalse(run.has("show error msg"), run.report())
                self.close_from_tray(run)
                self.assertTrue(history_kept(), sorted(os.listdir(logs)))
                # The logging values are read before the log file opens: their WARN lines, as
                # every line said before it opened, are in it all the same, once each.
                self.expect_early_lines_logged(run, logs, "orvy", LOG_OPENED,
                                               [w for w in warnings if "[logging]" in w])
                self.expect_lines_logged_once(run, logs, "orvy", warnings)

    def test_TrayCloseAndSecondStart(self):
        ini = self.settings(os.path.join(self.root, "Orvy", "Orvy.ini"))
        first = self.start()
        self.assertTrue(first.wait_for("client interface started"), first.report())
        # The first instance answers a second start from its event loop: that runs once its
        # login window is shown (before, loading the window can hold the loop longer than a
        # second start waits for an answer).
        self.assertTrue(wait_until(lambda: login_window(first.process.pid)), first.report())
        second = self.start()
        self.assertEqual(second.finish(), 0, second.report())
        self.assertTrue(second.has("main - other instance found, bring it to foreground"),
                        second.report())
        self.assertTrue(first.wait_for("request: show main window"),
                        first.report() + "\n---- second start:\n" + second.report())
        self.close_from_tray(first)
        self.assertTrue(first.has("Stopping ClientInterface!"), first.report())
        self.assertTrue(first.has("client interface released"), first.report())
        # Released before destroyed, and the settings outlive the GUI object.
        out = first.output()
        released = next(i for i, l in enumerate(out) if "client interface released" in l)
        destroyed = next(i for i, l in enumerate(out) if "Destroying ClientInterface!" in l)
        self.assertLess(released, destroyed, first.report())
        self.assertTrue(os.path.exists(ini))


def main():
    global PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    PROGRAM = args.program
    suite = unittest.TestSuite([ProcessTest("test_" + args.case)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
