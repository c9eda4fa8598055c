#!/usr/bin/env python3
"""The built program's editor on a real X screen (run by run_in_xvfb.py, which
gives DISPLAY and KESTRIN_X11_AVAILABLE): logs in with xdotool and checks
that the editor's X window, in the server's own pixels, lies inside the
available area, whatever the screen and QT_SCALE_FACTOR. A screenshot goes
to OUT.

Exit codes: 0 passed, 1 failed, 77 skipped (xdotool missing). The program
is ended by its process id on every exit path.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
PASSWORD = "pw1"  # a sample, typed with the default key map
LOGIN_EDIT = (250, 36)  # inside the login window's password box, in layout pixels


class Failure(Exception):
    pass


def run(argv, env, **kwargs):
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30, **kwargs)


def wait_window(title, env, program, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if program.poll() is not None:
            raise Failure(f"the program ended (exit code {program.returncode}) before {title!r} showed")
        found = run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env)
        for window in found.stdout.decode().split():
            name = run(["xdotool", "getwindowname", window], env).stdout.decode().rstrip("\n")
            if name == title:  # xdotool's own match ignores case
                return window
        time.sleep(0.2)
    raise Failure(f"no window titled {title!r} within {timeout:.0f} s")


def geometry(window, env):
    info = run(["xwininfo", "-id", window], env).stdout.decode()
    value = lambda name: int(re.search(name + r":\s*(-?\d+)", info).group(1))  # noqa: E731
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--name", required=True)
    args = parser.parse_args()
    if shutil.which("xdotool") is None:
        print("skipped: xdotool is not installed (Debian package xdotool)")
        return SKIP
    area = [int(part) for part in os.environ["KESTRIN_X11_AVAILABLE"].split(",")]
    scale = float(os.environ.get("QT_SCALE_FACTOR", "1"))

    scratch = tempfile.mkdtemp(prefix="editor-on-screen.")
    program = None
    try:
        data_folder = os.path.join(scratch, "lumetrica", "kestrin")
        os.makedirs(data_folder)
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("USERPROFILE", "XAUTHORITY")}
        env.update({"LOCALAPPDATA": scratch, "XDG_RUNTIME_DIR": runtime, "LC_ALL": "C.UTF-8"})
        # The master password file: the length (4 bytes, least significant first) and the password.
        plain = len(PASSWORD).to_bytes(4, "little") + PASSWORD.encode()
        encrypted = run([args.helper, "encrypt-master", plain.hex()], env, check=True).stdout.decode().strip()
        with open(os.path.join(data_folder, "senha_app.dat"), "wb") as f:
            f.write(bytes.fromhex(encrypted))

        with open(os.path.join(scratch, "kestrin.log"), "wb") as log:
            program = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT)
        login = wait_window("Kestrin - Login", env, program)
        run(["xdotool", "windowfocus", "--sync", login], env, check=True)
        run(["xdotool", "mousemove", "--window", login, str(round(LOGIN_EDIT[0] * scale)),
             str(round(LOGIN_EDIT[1] * scale)), "click", "1"], env, check=True)
        run(["xdotool", "type", "--delay", "40", PASSWORD], env, check=True)
        run(["xdotool", "key", "Return"], env, check=True)
        editor = wait_window("Kestrin", env, program)
        time.sleep(1)  # the fit that follows the first paint
        x, y, width, height = geometry(editor, env)
        os.makedirs(args.out, exist_ok=True)
        run(["import", "-window", "root", os.path.join(args.out, args.name + ".png")], env)
        print(f"editor at {x},{y} {width}x{height}; available {area}")
        inside = (x >= area[0] and y >= area[1] and x + width <= area[0] + area[2] and
                  y + height <= area[1] + area[3])
        if not inside:
            raise Failure("the editor is not inside the screen's available area")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        if program is not None and program.poll() is None:
            program.terminate()
            try:
                program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
