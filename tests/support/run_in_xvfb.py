#!/usr/bin/env python3
"""Runs a command in a real X display of a given size: a Qt program then draws
real X windows (the xcb platform), not offscreen ones.

    run_in_xvfb.py --screen 1366x768 [--work-area X,Y,W,H] -- COMMAND...

Starts Xvfb on a display it picks itself (-displayfd: no guessed numbers),
optionally sets the root window's _NET_WORKAREA as a desktop panel would (the
available area Qt reports), runs COMMAND with DISPLAY set and
QT_QPA_PLATFORM=xcb (and KESTRIN_X11_AVAILABLE: the available area in the
server's pixels, "X,Y,W,H"), ends Xvfb by its process id and exits with COMMAND's
exit code. Exits with 77 (skipped) when Xvfb, xprop or xwininfo (which the
tests use to look at their windows) is missing, or Xvfb does not start.
"""

import argparse
import ctypes
import os
import signal
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def _end_with_parent():
    # Runs in the child before exec: the server ends when this script is killed.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except Exception:  # noqa: BLE001 - best effort only
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--screen", required=True, help="WIDTHxHEIGHT")
    parser.add_argument("--work-area", help="X,Y,WIDTH,HEIGHT of the area left by panels")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    xvfb = shutil.which("Xvfb")
    if xvfb is None or shutil.which("xprop") is None or shutil.which("xwininfo") is None:
        print("skipped: Xvfb, xprop or xwininfo is not installed (Debian packages xvfb, x11-utils)")
        return SKIP

    read_end, write_end = os.pipe()
    with tempfile.TemporaryFile() as xvfb_log:
        server = subprocess.Popen(
            [xvfb, "-displayfd", str(write_end), "-screen", "0", args.screen + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), preexec_fn=_end_with_parent, stdin=subprocess.DEVNULL, stdout=xvfb_log, stderr=subprocess.STDOUT)
        os.close(write_end)
        try:
            with os.fdopen(read_end, "rb") as numbers:
                number = numbers.readline().decode().strip()  # written once the server is ready
            if not number.isdigit():
                xvfb_log.seek(0)
                print("skipped: Xvfb did not start:\n" + xvfb_log.read().decode(errors="replace")[-2000:])
                return SKIP
            env = {k: v for k, v in os.environ.items() if not k.startswith("QT_QPA_")}
            width, height = args.screen.split("x")
            # The area the X server gives windows, in its own pixels, for
            # tests that look at the real windows (xwininfo).
            env.update({"DISPLAY": ":" + number, "QT_QPA_PLATFORM": "xcb",
                        "KESTRIN_X11_AVAILABLE": args.work_area or f"0,0,{width},{height}"})
            env.pop("XAUTHORITY", None)
            # A sanitizer build keeps its settings, but for strndup:
            # libxkbcommon-x11 copies atom names that carry no terminating
            # zero with strndup, which strict_string_checks reports as a read
            # past the buffer. Kestrin calls no strndup.
            if "ASAN_OPTIONS" in env:
                env["ASAN_OPTIONS"] += ":intercept_strndup=0"
            if args.work_area:
                subprocess.run(["xprop", "-root", "-format", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                                args.work_area], env=env, check=True, timeout=30)
            print(f"Xvfb :{number}, screen {args.screen}, work area {args.work_area or 'the whole screen'}",
                  flush=True)
            return subprocess.run(command, env=env, stdin=subprocess.DEVNULL).returncode
        finally:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()


if __name__ == "__main__":
    sys.exit(main())
