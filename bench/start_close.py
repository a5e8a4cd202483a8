#!/usr/bin/env python3
"""Starts and closes the window many times on one X server that resets.

Xvfb runs without -noreset, as a bare X server without a window manager does:
each time the last client leaves, the server resets, so every start of the
window meets a server that may still be resetting. A run counts as a crash when
it is ended by a signal, exits with a status other than 0, runs past its time
limit, or prints a start-up failure line on standard error.

Run from anywhere; the window runs in the repository root (it reads
vantle4.eds and images/ there), on the simulated bus:

    bench/start_close.py build/release/src/app/vantle-utility [--runs 200]
"""

import argparse
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
FAILURE_LINES = ("vantle-utility: start-up failed:", "vantle-utility: cannot open a display")
SERVER_START_LIMIT_S = 10
RUN_LIMIT_S = 60


def start_server():
    """Xvfb on a display number it picks itself; returns (process, display)."""
    if not shutil.which("Xvfb"):
        sys.exit("start_close: Xvfb is not installed (Debian package xvfb)")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + SERVER_START_LIMIT_S
    os.set_blocking(read_end, False)
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        try:
            chunk = os.read(read_end, 16)
        except BlockingIOError:
            chunk = None
        if chunk == b"":
            break  # the server ended before it was ready
        if chunk:
            number += chunk
        else:
            time.sleep(0.05)
    os.close(read_end)
    if not number.endswith(b"\n"):
        server.kill()
        server.wait()
        sys.exit("start_close: Xvfb did not start within %d s" % SERVER_START_LIMIT_S)
    return server, ":" + number.decode().strip()


def what_went_wrong(status, err):
    """Why a run counts as a crash; None when it does not."""
    if status < 0:
        return "killed by " + signal.Signals(-status).name
    if status != 0:
        return "exit status %d" % status
    for line in err.splitlines():
        if line.startswith(FAILURE_LINES):
            return line
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", help="the vantle-utility binary")
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    program = str(pathlib.Path(args.program).resolve())
    if not os.access(program, os.X_OK):
        sys.exit("start_close: cannot run " + program)

    server, display = start_server()
    crashes = 0
    reasons = {}
    began = time.monotonic()
    try:
        with tempfile.TemporaryDirectory() as state:
            env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
            env["DISPLAY"] = display
            env["XDG_STATE_HOME"] = state  # the runs' log file, not the user's
            for run in range(1, args.runs + 1):
                if server.poll() is not None:
                    sys.exit("start_close: Xvfb ended before run %d" % run)
                try:
                    done = subprocess.run(
                        [program, "--simulate", "--quit-after-start"],
                        cwd=ROOT,
                        env=env,
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.PIPE,
                        text=True,
                        errors="replace",
                        timeout=RUN_LIMIT_S,
                    )
                    why = what_went_wrong(done.returncode, done.stderr)
                except subprocess.TimeoutExpired:
                    why = "still running after %d s" % RUN_LIMIT_S
                if why:
                    crashes += 1
                    reasons[why] = reasons.get(why, 0) + 1
                    print("run %d: %s" % (run, why), file=sys.stderr)
    finally:
        server.terminate()
        try:
            server.wait(timeout=SERVER_START_LIMIT_S)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()

    seconds = time.monotonic() - began
    for why, count in sorted(reasons.items(), key=lambda item: -item[1]):
        print("  %4d  %s" % (count, why))
    per_run = seconds / args.runs
    print("crashes: %d of %d (display %s, %.1f s per run)" % (crashes, args.runs, display, per_run))
    return 1 if crashes else 0


if __name__ == "__main__":
    sys.exit(main())
