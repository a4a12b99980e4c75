#!/usr/bin/env python3
"""Runs one GUI test program under an X server of its own.

    run_under_xvfb.py [--tray] -- program [arguments]

Starts `Xvfb -displayfd` (the server picks a free display and names it on the descriptor, so
parallel tests never race for a number), screen 1280x1024x24, optionally `trayer` as the
system-tray host, runs the program with DISPLAY set and a private runtime folder, then stops
the helpers. Exits with the program's status; 1 when the server does not come up."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

START_BOUND_S = 60.0


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp", "-noreset", "+extension", "GLX", "+extension", "RANDR"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + START_BOUND_S
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            break
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        server.kill()
        _, err = server.communicate()
        sys.stderr.write("Xvfb did not start: %s\n" % err.decode(errors="replace"))
        return None, None
    return server, ":" + number.strip().decode()


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main(argv):
    tray = False
    while argv and argv[0] != "--":
        if argv[0] == "--tray":
            tray = True
        else:
            sys.stderr.write("unknown option %s\n" % argv[0])
            return 2
        argv = argv[1:]
    command = argv[1:]
    if not command:
        sys.stderr.write(__doc__)
        return 2

    server, display = start_xvfb()
    if server is None:
        return 1
    runtime = tempfile.mkdtemp(prefix="kvo-gui-test-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ)
    env["DISPLAY"] = display
    env["XDG_RUNTIME_DIR"] = runtime
    env.pop("WAYLAND_DISPLAY", None)
    tray_host = None
    try:
        if tray:
            # trayer owns the tray selection of screen 0; the test waits until Qt sees it.
            tray_host = subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                 "--width", "64", "--heighttype", "pixel", "--height", "24"],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        try:
            test = subprocess.Popen(command, env=env)
        except OSError as error:
            sys.stderr.write("cannot start %s: %s\n" % (command[0], error))
            return 1
        try:
            return test.wait()
        except KeyboardInterrupt:
            test.send_signal(signal.SIGINT)
            return test.wait()
    finally:
        stop(tray_host)
        stop(server)
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
