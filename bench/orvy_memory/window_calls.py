#!/usr/bin/env python3
"""Door calls through the program's real window, for bench_orvy_memory.

    window_calls.py --program <orvy> --calls <n> [--build <build folder>] [--talk <seconds>]
                    [--heaptrack <file>]

Starts a demo installation of its own (with its own sound server) in a temporary data root,
the program on the X server of DISPLAY (no tray icon), and logs in through the login window.
Then, `n` times: the demo's door station rings (scripts/demo/ring.sh, its camera streaming to
the client's video port), the driver waits for the camera's picture in the call window, clicks
accept, waits for the talk's commands, lets the call talk for the given time, clicks hang up,
and waits until the door station has ended with 0 and the call window is gone.

After each call it writes "called <call> <pid of the program>" to its standard output and
waits for one line on its standard input before the next call (the benchmark measures the
idle program meanwhile). Writes "done" at the end, or "error <what>" and ends with 1. With
--heaptrack the program runs under heaptrack (to see where its memory goes; such a run gives
no figures for the benchmark) and is ended with SIGTERM, so that the record is complete. Uses
the main-road driver's window helpers (tools/demo/main_road.py); every wait is bounded."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "demo"))

import main_road as road  # noqa: E402  (after the path)


class Traced(road.Orvy):
    """The program under heaptrack: the script's child is the program, with the windows."""

    def __init__(self, program, output, env):
        super().__init__("heaptrack", ["-o", output, program], env)
        self.program_pid = None

    @property
    def pid(self):
        if self.program_pid is None:
            def child():
                path = "/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)
                try:
                    with open(path) as f:
                        for pid in f.read().split():
                            with open("/proc/%s/comm" % pid) as comm:
                                if comm.read().strip() == "orvy":
                                    return int(pid)
                except OSError:
                    return None
                return None
            self.program_pid = road.wait_until(child, road.START_BOUND_S, 0.1)
        return self.program_pid or self.process.pid


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def environment(root, work, ports):
    env = dict(os.environ)
    env.update({"ORVY_DATA_ROOT": root, "HOME": work,
                "XDG_CONFIG_HOME": os.path.join(work, "config"),
                "XDG_DATA_HOME": os.path.join(work, "data"),
                "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
                "JACK_NO_START_SERVER": "1",
                # No session bus: the password stays in the settings file, scrambled.
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bench-bus",
                "QT_ACCESSIBILITY": "0", "NO_AT_BRIDGE": "1"})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    if "PULSE_SERVER" in ports:
        env["PULSE_SERVER"] = ports["PULSE_SERVER"]
    return env


def without_tray(ini):
    """The demo's settings without the tray icon: the benchmark's X server has no tray host."""
    with open(ini, encoding="utf-8") as f:
        text = f.read()
    with open(ini, "w", encoding="utf-8") as f:
        f.write(text.replace("stayinnotify=true", "stayinnotify=false"))


def door_account(ring):
    """What the door station did, from its status and its logs: whether it runs or how it
    ended, whether its INVITE went out and what came back, and its first error."""
    status = ring.process.poll()
    text = "the door station %s" % ("runs" if status is None else "ended with %d" % status)
    blocks = ring.messages().split("-----------------------------------------------")
    invited = any(" message sent" in block and
                  any(line.startswith("INVITE ") for line in block.splitlines())
                  for block in blocks)
    answers = sorted({line.split()[1] for block in blocks if " message received" in block
                      for line in block.splitlines()
                      if line.startswith("SIP/2.0 ") and len(line.split()) > 1})
    text += ", its INVITE %s" % ("sent" if invited else "not sent")
    if answers:
        text += ", answered %s" % " ".join(answers)
    for name in ("door-errors.log", "ring.out"):
        try:
            with open(os.path.join(ring.logs, name), errors="replace") as f:
                lines = [l.strip() for l in f if l.strip()]
        except OSError:
            continue
        errors = [l for l in lines if "rror" in l or "nable" in l or
                  (l.startswith("ring: ") and "door station ended" not in l and
                   "calls the client" not in l)]
        if errors:
            text += "; %s: %s" % (name, " ".join(errors[0].split()))
            break
    return text


def door_call(orvy, ring, talk):
    """One door call: accepted in the call window once the door video shows, hung up after
    `talk` seconds; returns once the door station has ended and the window is gone, with the
    time (time.monotonic()) at which the window was found. A door station that ends before the
    window shows fails the call at once, with its account."""
    def window_or_end():
        return (road.window_by_title(orvy.pid, road.WIDGET_TITLE) or
                ring.process.poll() is not None)

    call = road.wait_until(window_or_end, road.STEP_BOUND_S, 0.2)
    if call is True:
        # Looked at once more: the window may have come as the door station ended.
        call = road.window_by_title(orvy.pid, road.WIDGET_TITLE)
        if not call:
            raise road.RoadError("the door station ended before the call window showed (%s)"
                                 % door_account(ring))
    if not call:
        raise road.RoadError("no call window within %.0f s (%s)"
                             % (road.STEP_BOUND_S, door_account(ring)))
    shown_at = time.monotonic()
    picture = road.call_picture(call)

    def bars():
        image = road.grab(call)
        return image is not None and road.bars_shown(image, picture)

    if not road.wait_until(bars, road.STEP_BOUND_S, 0.3):
        raise road.RoadError("the door video did not show in the call window (%s)"
                             % door_account(ring))
    ringing = road.command_row(road.grab_stable(call, road.STEP_BOUND_S, [picture]))
    if ringing is None:
        raise road.RoadError("the call window never settled")
    road.click_cell(call, road.CALL_ACCEPT, road.CELL + 1)
    if not road.wait_until(lambda: ring.received("SIP/2.0 200 OK"), road.STEP_BOUND_S):
        raise road.RoadError("the door station got no 200 for its call")
    road.park_pointer()
    last = [ringing]

    def talk_commands():
        row = road.command_row(road.grab(call))
        changed = row is not None and row != ringing and row == last[0]
        last[0] = row
        return changed

    if not road.wait_until(talk_commands, road.STEP_BOUND_S, 0.3):
        raise road.RoadError("the call window kept its ringing commands after the answer")
    road.time.sleep(talk)
    road.click_cell(call, road.CALL_HANG_UP, road.CELL + 1)
    try:
        status = ring.process.wait(timeout=road.STEP_BOUND_S)
    except subprocess.TimeoutExpired:
        status = None
    if status != 0:
        raise road.RoadError("the door station ended with %r (%s)" % (status, door_account(ring)))
    if not road.wait_until(lambda: road.window_by_title(orvy.pid, road.WIDGET_TITLE) is None,
                           road.STEP_BOUND_S):
        raise road.RoadError("the call window stayed after the call")
    return shown_at


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--calls", type=int, required=True)
    parser.add_argument("--build", help="the build folder (its tones)")
    parser.add_argument("--talk", type=float, default=2.0, help="seconds of each talk")
    parser.add_argument("--heaptrack", metavar="FILE",
                        help="the program under heaptrack, its record into FILE (to find where "
                             "the memory goes; not for the figures)")
    args = parser.parse_args(argv)
    if not os.environ.get("DISPLAY"):
        parser.error("needs DISPLAY")

    # Ended by the benchmark: the program and the installation stop on the way out.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(1))
    work = tempfile.mkdtemp(prefix="bench-window-calls-")
    root = os.path.join(work, "root")
    os.makedirs(root)
    launcher = road.Launcher(root, args.build, work)
    orvy = None
    ring = None
    try:
        launcher.ready()
        ports = road.read_ports(os.path.join(root, "demo", "ports.env"))
        without_tray(os.path.join(root, "Orvy", "Orvy.ini"))
        env = environment(root, work, ports)
        driver = road.Road(args, env, work)
        if args.heaptrack:
            orvy = Traced(args.program, args.heaptrack, env)
            # Much slower to start under heaptrack.
            driver.wait_window(orvy, road.LOGIN_TITLE, 10 * road.START_BOUND_S)
        else:
            orvy = road.Orvy(args.program, [], env)
        driver.log_in(orvy)
        for number in range(1, args.calls + 1):
            logs = os.path.join(work, "ring-%d" % number)
            ring = road.Ring(env, logs)
            try:
                door_call(orvy, ring, args.talk)
            except road.RoadError as error:
                raise road.RoadError("call %d: %s" % (number, error))
            ring.stop()
            ring.output.close()
            ring = None
            shutil.rmtree(logs, ignore_errors=True)
            if orvy.process.poll() is not None:
                raise road.RoadError("the program ended (%r)" % orvy.process.returncode)
            say("called %d %d" % (number, orvy.pid))
            if not sys.stdin.readline():
                raise road.RoadError("the benchmark went away")
        say("done")
        return 0
    except (road.RoadError, OSError, subprocess.SubprocessError) as error:
        say("error %s" % str(error).replace("\n", " "))
        return 1
    finally:
        if ring:
            ring.stop()
        if orvy and args.heaptrack:
            # The program ends by itself, so that heaptrack writes its record.
            os.kill(orvy.pid, signal.SIGTERM)
            if orvy.finish(road.STOP_BOUND_S) is None:
                orvy.kill()
        elif orvy:
            orvy.kill()
        launcher.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
