#!/usr/bin/env python3
"""The program on a demo installation of its own, logged in, for bench_orvy_door.

    door_window.py --program <orvy> [--build <build folder>]

Starts the demo installation (with its own sound server) in a temporary data root and the
program on the X server of DISPLAY (no tray icon), and logs in through the login window, as
bench_orvy_memory's window_calls.py does. Then writes

    ready <pid of the program> <client's SIP port> <request user of a door call>

and follows one command a line on its standard input:

    calls <n> <talk seconds>
        n door calls through the window, as window_calls.py takes them (the demo's door
        station rings, accept once the door video shows, the talk, hang up, until the door
        station has ended and the call window is gone); after each it writes
        "called <call> <pid> <seconds>" (the seconds from the door station's start to the call
        window found, looked for every 0.2 s) and waits for a line before the next. Then
        "calls done".

The end of its input ends the program and the installation. "error <what>" and the end with
1 on a failure; every wait is bounded. The logs of a failed call (the door station's, the
program's, the installation's) stay in a folder that the error names."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "orvy_memory"))

import window_calls as calls  # noqa: E402  (after the path)

road = calls.road


def ini_value(path, group, key):
    return road.read_ini_group(path, group).get(key)


def keep_logs(orvy, ring, root, work):
    """The logs of a failed call in a folder of their own that outlives the run: the door
    station's, the program's console and log files, the demo installation's; its path."""
    kept = tempfile.mkdtemp(prefix="bench-door-window-failed-")
    with open(os.path.join(kept, "orvy-console.log"), "w") as f:
        f.write("\n".join(orvy.output()) + "\n")
    shutil.copytree(ring.logs, os.path.join(kept, "ring"), dirs_exist_ok=True)
    program_logs = os.path.join(root, "Orvy", "logs")
    if os.path.isdir(program_logs):
        shutil.copytree(program_logs, os.path.join(kept, "orvy-logs"), dirs_exist_ok=True)
    for name in sorted(os.listdir(work)):
        if name.startswith("launcher"):
            shutil.copy(os.path.join(work, name), kept)
    return kept


def take_calls(orvy, env, root, work, count, talk):
    for number in range(1, count + 1):
        logs = os.path.join(work, "ring-%d" % number)
        started = time.monotonic()
        ring = road.Ring(env, logs)
        try:
            shown = calls.door_call(orvy, ring, talk) - started
        except road.RoadError as error:
            ring.stop()
            raise road.RoadError("call %d: %s; logs kept in %s"
                                 % (number, error, keep_logs(orvy, ring, root, work)))
        finally:
            ring.stop()
            ring.output.close()
            shutil.rmtree(logs, ignore_errors=True)
        if orvy.process.poll() is not None:
            raise road.RoadError("the program ended (%r)" % orvy.process.returncode)
        calls.say("called %d %d %.2f" % (number, orvy.pid, shown))
        if not sys.stdin.readline():
            raise road.RoadError("the benchmark went away")
    calls.say("calls done")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--build", help="the build folder (its tones)")
    args = parser.parse_args(argv)
    if not os.environ.get("DISPLAY"):
        parser.error("needs DISPLAY")

    # Ended by the benchmark: the program and the installation stop on the way out.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(1))
    work = tempfile.mkdtemp(prefix="bench-door-window-")
    root = os.path.join(work, "root")
    os.makedirs(root)
    launcher = road.Launcher(root, args.build, work)
    orvy = None
    try:
        launcher.ready()
        ports = road.read_ports(os.path.join(root, "demo", "ports.env"))
        ini = os.path.join(root, "Orvy", "Orvy.ini")
        calls.without_tray(ini)
        env = calls.environment(root, work, ports)
        driver = road.Road(args, env, work)
        orvy = road.Orvy(args.program, [], env)
        driver.log_in(orvy, shots=False)
        sip_port = ini_value(ini, "sip", "localport")
        user = ini_value(ini, "rpc", "user") or "demo"
        if not sip_port:
            raise road.RoadError("no SIP port in %s" % ini)
        calls.say("ready %d %s %s" % (orvy.pid, sip_port, user))
        for line in sys.stdin:
            words = line.split()
            if len(words) == 3 and words[0] == "calls":
                take_calls(orvy, env, root, work, int(words[1]), float(words[2]))
            elif words:
                raise road.RoadError("unknown command %r" % line.strip())
        return 0
    except (road.RoadError, OSError, subprocess.SubprocessError, ValueError) as error:
        calls.say("error %s" % str(error).replace("\n", " "))
        return 1
    finally:
        if orvy:
            orvy.kill()
        launcher.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
