#!/usr/bin/env python3
"""Kestrin end to end, in a real X display, as a user would use it.

Installs the built program into a scratch prefix (cmake --install; nothing is
built), starts Xvfb on a free display and drives the INSTALLED binary with
xdotool through four runs, each a fresh process on the same data folder:

1. first access: type the master password twice, click Save, dismiss
   "Password saved!"; the program ends and senha_app.dat holds the password;
2. login, type lines with accented letters into the editor (what arrived is
   read back through the clipboard), save with F2, search with F3 (each hit is
   read back through the clipboard), add a line, Exit, answer Yes in the
   Attention box; the program ends and contend.dat holds the CR LF UTF-8 lines;
3. a wrong password is refused, the right one opens the editor, which shows
   the saved text; Ctrl+L locks it (a wrong password is refused in the locked
   window, the right one shows the text again); Exit ends the program without
   asking anything;
4. with the idle time shortened (KESTRIN_IDLE_LOCK_SECONDS), the editor left
   alone locks, and unlocks as in 3;
5. the Password button changes the password and switches the folder to
   strong protection (both files start with the protected magic and hold no
   password); the next run refuses the old password and opens the document
   with the new one.

While run 2 has its editor open, a second start on the same data folder
brings its editor forward (over another program's window) and ends with code
0 showing nothing, no file touched; what Ctrl+C copied there is marked for
clipboard managers and gone from the clipboard 30 s later, while the primary
selection, which another program (xclip) took meanwhile, keeps that
program's text. Before run 3 a Kestrin is killed at its login window, and it
locks nobody out.

The files are checked through Kestrin's own decrypting stream (the helper
program), byte for byte. Screenshots of every window go to OUT/screenshots.

Exit codes: 0 passed, 1 failed, 77 skipped (no X server could be started, or
xdotool or xclip is missing). Every process the test starts is ended on every exit
path, by its process id.
"""

import argparse
import ctypes
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

SKIP = 77

# A sample, never a real password.
PASSWORD = "Sample pass 42"
WRONG_PASSWORD = "sample pass 42"
NEW_PASSWORD = "Outra senha \u00e7 7"
PROTECTED_MAGIC = b"\x89KESTRIN"

LINES = [
    "Banco Exemplo \u2014 ag\u00eancia 0042, conta 12345-6",
    "E-mail: ana@exemplo.com (lembrete: trocar em mar\u00e7o)",
    "Notas: n\u00e3o esque\u00e7a a revis\u00e3o do carro \u00e0s tr\u00eas; p\u00f4r \u00f3leo",
    "Lista: banana, ma\u00e7\u00e3, lim\u00e3o, p\u00e3o, caf\u00e9, a\u00e7\u00facar",
]
EXTRA_LINE = "\u00daltima linha: at\u00e9 logo, A\u00c7\u00c3O"
SEARCH_TERM = "BAN"  # finds "Ban" (Banco), then "ban" (banana), then wraps

TITLE_FIRST_ACCESS = "Kestrin - First Access - Save"
TITLE_LOGIN = "Kestrin - Login"
TITLE_EDITOR = "Kestrin"
TITLE_MESSAGE = "kestrin"  # message boxes carry the program's file name
TITLE_ATTENTION = "Attention"
TITLE_PROMPT = "Atentication"  # the current password's prompt
TITLE_PASSWORD = "Password"    # the new password's prompts and the protection's question

# Points inside the controls, in window coordinates (the layouts are fixed).
LOGIN_EDIT1 = (250, 36)
LOGIN_EDIT2 = (250, 91)
LOGIN_SAVE = (85, 168)
EDITOR_MEMO = (500, 400)
EDITOR_SEARCH = (600, 38)
EDITOR_EXIT = (1148, 535)

STEP_TIMEOUT = 30.0     # per wait: generous, for a busy two-core machine
OVERALL_TIMEOUT = 200   # seconds; ctest's own limit is higher, so cleanup runs
CLIPBOARD_SECONDS = 30  # what Kestrin copies is cleared this long after
IDLE_LOCK_SECONDS = 5   # the idle run's (KESTRIN_IDLE_LOCK_SECONDS)
TYPE_DELAY_MS = "40"


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


class Deadline(Exception):
    pass


def log(message):
    print(message, flush=True)


def _end_with_parent():
    # Runs in the child before exec: if the test itself is killed, the child
    # gets SIGTERM instead of living on.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except Exception:  # noqa: BLE001 - best effort only
        pass


class Session:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        self.shots = os.path.join(self.out, "screenshots")
        self.scratch = None
        self.processes = []  # (name, Popen) of everything long-lived we start
        self.xvfb = None
        self.display = None
        self.env = None
        self.shot_number = 0
        self.have_import = shutil.which("import") is not None

    # ---- processes ---------------------------------------------------------

    def spawn(self, name, argv, env, log_path):
        with open(log_path, "wb") as log_file:
            process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log_file,
                                       stderr=subprocess.STDOUT, preexec_fn=_end_with_parent)
        self.processes.append((name, process))
        return process

    def stop(self, process):
        if process.poll() is not None:
            return
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=5)

    def cleanup(self):
        # The program first, then the X server it talks to.
        for name, process in reversed(self.processes):
            try:
                self.stop(process)
            except Exception as error:  # noqa: BLE001
                log(f"could not stop {name} (pid {process.pid}): {error}")
        self.processes.clear()

    # ---- set-up --------------------------------------------------------------

    def make_scratch(self):
        os.makedirs(self.out, exist_ok=True)
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.scratch = tempfile.mkdtemp(prefix="scratch.", dir=self.out)

    def install(self):
        prefix = os.path.join(self.scratch, "prefix")
        result = subprocess.run(["cmake", "--install", self.args.build_dir, "--prefix", prefix],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if result.returncode != 0:
            raise Failure("cmake --install failed:\n" + result.stdout.decode(errors="replace"))
        program = os.path.join(prefix, "bin", "kestrin")
        if not os.access(program, os.X_OK):
            raise Failure(f"{program} was not installed")
        self.program = program
        log(f"installed {program}")

    def free_displays(self):
        start = 100 + os.getpid() % 200
        for offset in range(400):
            number = 100 + (start - 100 + offset) % 400
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and \
               not os.path.exists(f"/tmp/.X{number}-lock"):
                yield number

    def start_xvfb(self):
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            raise Skipped("Xvfb is not installed (Debian package xvfb)")
        if shutil.which("xdotool") is None:
            raise Skipped("xdotool is not installed (Debian package xdotool)")
        if shutil.which("xclip") is None:
            raise Skipped("xclip is not installed (Debian package xclip)")
        attempts = 0
        for number in self.free_displays():
            attempts += 1
            if attempts > 5:
                break
            log_path = os.path.join(self.scratch, f"xvfb-{number}.log")
            process = self.spawn("Xvfb", [xvfb, f":{number}", "-screen", "0", "1600x1000x24",
                                          "-nolisten", "tcp", "-noreset"],
                                 os.environ.copy(), log_path)
            display = f":{number}"
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and process.poll() is None:
                probe = subprocess.run(["xdotool", "getdisplaygeometry"],
                                       env={**os.environ, "DISPLAY": display},
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       timeout=10)
                if probe.returncode == 0:
                    self.xvfb = process
                    self.display = display
                    log(f"Xvfb running on {display} (pid {process.pid})")
                    return
                time.sleep(0.1)
            self.stop(process)
            with open(log_path, "rb") as f:
                log(f"Xvfb did not start on {display}: {f.read().decode(errors='replace')[-500:]}")
        raise Skipped("no X server could be started")

    def prepare_environment(self):
        appdata = os.path.join(self.scratch, "LocalAppData")
        runtime = os.path.join(self.scratch, "runtime")
        os.makedirs(appdata)
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "ASAN_SYMBOLIZER")) and
               k not in ("USERPROFILE", "XAUTHORITY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS")}
        # Sanitizer settings of the caller stay (a sanitizer build runs here
        # too), but for strndup: libxkbcommon-x11 copies atom names that
        # carry no terminating zero with strndup, which strict_string_checks
        # reports as a read past the buffer. Kestrin calls no strndup.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "intercept_strndup=0"
        env.update({
            "DISPLAY": self.display,
            "LOCALAPPDATA": appdata,
            "XDG_RUNTIME_DIR": runtime,
            "QT_QPA_PLATFORM": "xcb",
            "LC_ALL": "C.UTF-8",  # xdotool reads its text as UTF-8 only in a UTF-8 locale
        })
        self.env = env
        self.bind_characters()
        self.data_folder = os.path.join(appdata, "lumetrica", "kestrin")
        self.password_file = os.path.join(self.data_folder, "senha_app.dat")
        self.content_file = os.path.join(self.data_folder, "contend.dat")

    def bind_characters(self):
        # Every character the test types gets a key of its own in the
        # keyboard map before the program starts: xdotool then types it as a
        # plain key instead of rebinding a spare key for each keystroke, which
        # a busy program may read after the binding is gone.
        text = PASSWORD + WRONG_PASSWORD + SEARCH_TERM + "".join(LINES) + EXTRA_LINE
        self.run([self.args.helper, "keymap", text], timeout=20)

    # ---- X helpers -------------------------------------------------------------

    def run(self, argv, timeout=STEP_TIMEOUT, check=True):
        try:
            result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            if check:
                raise Failure(f"timed out after {timeout:.0f} s: {' '.join(argv)}")
            return None
        if check and result.returncode != 0:
            raise Failure(f"failed ({result.returncode}): {' '.join(argv)}\n"
                          f"{result.stderr.decode(errors='replace')}")
        return result

    def xdo(self, *args, timeout=STEP_TIMEOUT, check=True):
        return self.run(["xdotool", *args], timeout=timeout, check=check)

    def window_name(self, window):
        result = self.xdo("getwindowname", window, check=False, timeout=10)
        if result is None or result.returncode != 0:
            return None
        return result.stdout.decode(errors="replace").rstrip("\n")

    def visible_windows(self, title):
        """Visible windows whose title is exactly TITLE (xdotool's own match
        ignores case, and the editor and the message boxes differ by case)."""
        result = self.xdo("search", "--onlyvisible", "--name", f"^{title}$", check=False, timeout=10)
        if result is None or result.returncode != 0:
            return []
        ids = result.stdout.decode().split()
        return [w for w in ids if self.window_name(w) == title]

    def wait_window(self, title, process, exclude=(), timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                self.screenshot(f"timeout-{title}")
                raise Failure(f"no window titled {title!r} within {timeout:.0f} s")
            if process.poll() is not None:
                raise Failure(f"the program ended (exit code {process.returncode}) while "
                              f"waiting for the window {title!r}")
            # Blocks until some visible window matches (ignoring case).
            self.xdo("search", "--sync", "--onlyvisible", "--name", f"^{title}$",
                     timeout=max(1.0, min(remaining, 5.0)), check=False)
            found = [w for w in self.visible_windows(title) if w not in exclude]
            if found:
                return found[0]
            time.sleep(0.1)

    def wait_gone(self, window, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = self.xdo("search", "--onlyvisible", "--name", ".", check=False, timeout=10)
            if result is None or window not in result.stdout.decode().split():
                return True
            time.sleep(0.1)
        return False

    def focus(self, window):
        for _ in range(3):
            result = self.xdo("windowfocus", "--sync", window, timeout=10, check=False)
            if result is not None and result.returncode == 0:
                return
        raise Failure(f"could not give the focus to window {window}")

    def click(self, window, point):
        self.focus(window)
        self.xdo("mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1")

    def type_text(self, text):
        self.xdo("type", "--delay", TYPE_DELAY_MS, "--", text, timeout=60)

    def key(self, *keys):
        self.xdo("key", "--delay", "60", *keys)

    def screenshot(self, name, window=None):
        if not self.have_import:
            return
        self.shot_number += 1
        base = os.path.join(self.shots, f"{self.shot_number:02d}-{name}")
        self.run(["import", "-window", "root", base + ".png"], check=False)
        if window is not None:
            self.run(["import", "-window", window, base + "-window.png"], check=False)

    def clipboard(self):
        result = self.run([self.args.helper, "clipboard"], check=False, timeout=20)
        if result is None or result.returncode != 0:
            return None
        return bytes.fromhex(result.stdout.decode().strip()).decode("utf-8", errors="replace")

    def xclip(self, selection, target=None):
        """What SELECTION holds (as TARGET, text by default); None when it is empty."""
        argv = ["xclip", "-selection", selection, "-o"] + ([] if target is None else ["-t", target])
        result = self.run(argv, check=False, timeout=10)
        if result is None or result.returncode != 0:
            return None
        return result.stdout.decode("utf-8", errors="replace")

    def copy_and_read(self, window, expected, select_all, timeout=12.0):
        """Copies (after Ctrl+A when SELECT_ALL) and reads the clipboard until it
        holds EXPECTED, or until three copies in a row read the same other
        text, or the time is up; returns what it last read."""
        deadline = time.monotonic() + timeout
        seen = None
        same_rounds = 0
        while True:
            self.focus(window)
            if select_all:
                self.click(window, EDITOR_MEMO)
                self.key("ctrl+a")
            self.key("ctrl+c")
            previous = seen
            for _ in range(3):
                seen = self.clipboard()
                if seen == expected:
                    return seen
                time.sleep(0.2)
            same_rounds = same_rounds + 1 if seen is not None and seen == previous else 0
            if same_rounds >= 2 or time.monotonic() > deadline:
                return seen

    # ---- the program -------------------------------------------------------------

    def start_program(self, label, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        process = self.spawn("kestrin", [self.program], env,
                             os.path.join(self.scratch, f"kestrin-{label}.log"))
        log(f"[{label}] started kestrin (pid {process.pid})")
        return process

    def wait_exit(self, process, label, timeout=STEP_TIMEOUT, forbidden_title=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                if process.returncode != 0:
                    raise Failure(f"[{label}] kestrin ended with exit code {process.returncode}"
                                  + self.program_log(label))
                log(f"[{label}] kestrin ended normally")
                return
            if forbidden_title and self.visible_windows(forbidden_title):
                self.screenshot(f"{label}-unexpected-{forbidden_title}")
                raise Failure(f"[{label}] a window {forbidden_title!r} appeared")
            time.sleep(0.1)
        self.screenshot(f"{label}-did-not-end")
        raise Failure(f"[{label}] kestrin did not end within {timeout:.0f} s")

    def program_log(self, label):
        path = os.path.join(self.scratch, f"kestrin-{label}.log")
        try:
            with open(path, "rb") as f:
                return "\n--- program output ---\n" + f.read().decode(errors="replace")[-3000:]
        except OSError:
            return ""

    def dismiss_message(self, box, label):
        """Enter on the box (its OK or default button) until it is gone."""
        for _ in range(3):
            self.focus(box)
            self.key("Return")
            if self.wait_gone(box):
                return
        raise Failure(f"[{label}] the message box did not close on Enter")

    def decrypt(self, path, password=None):
        argv = [self.args.helper, "decrypt-master", path] if password is None else \
               [self.args.helper, "decrypt", path, password]
        result = self.run(argv, check=False, timeout=20)
        if result is None or result.returncode != 0:
            raise Failure(f"could not decrypt {path}: "
                          f"{'' if result is None else result.stderr.decode(errors='replace')}")
        return bytes.fromhex(result.stdout.decode().strip())


# ---- checks --------------------------------------------------------------------

def padded(plaintext):
    return plaintext + b"\0" * (-len(plaintext) % 8)


def expect_equal(what, got, expected):
    if got != expected:
        raise Failure(f"{what}:\n  expected {expected!r}\n  got      {got!r}")


def expect_private(path, mode):
    actual = stat.S_IMODE(os.stat(path).st_mode)
    if actual != mode:
        raise Failure(f"{path} has mode {actual:o}, expected {mode:o}")


def content_plaintext(lines):
    return "".join(line + "\r\n" for line in lines).encode("utf-8")


def check_content_file(s, lines, what):
    got = s.decrypt(s.content_file, PASSWORD)
    expect_equal(f"{what}: decrypted contend.dat", got, padded(content_plaintext(lines)))
    if os.path.getsize(s.content_file) != len(got):
        raise Failure(f"{what}: contend.dat is {os.path.getsize(s.content_file)} bytes, "
                      f"expected {len(got)}")
    expect_private(s.content_file, 0o600)
    # The instance lock is held on the folder itself and on kestrin.lock
    # (which earlier builds locked alone); nothing else is left there.
    others = sorted(set(os.listdir(s.data_folder)) - {"senha_app.dat", "contend.dat", "kestrin.lock"})
    if others:
        raise Failure(f"{what}: stray files in the data folder: {others}")


# ---- the three runs ---------------------------------------------------------------

def first_access(s):
    label = "first-access"
    program = s.start_program(label)
    window = s.wait_window(TITLE_FIRST_ACCESS, program)
    s.click(window, LOGIN_EDIT1)
    s.type_text(PASSWORD)
    s.click(window, LOGIN_EDIT2)
    s.type_text(PASSWORD)
    s.screenshot("first-access", window)
    box = click_for_window(s, window, LOGIN_SAVE, TITLE_MESSAGE, program, label)
    s.screenshot("password-saved", box)
    s.dismiss_message(box, label)
    s.wait_exit(program, label)

    if not os.path.isfile(s.password_file):
        raise Failure(f"{s.password_file} does not exist after the registration")
    stored = s.decrypt(s.password_file)
    secret = PASSWORD.encode("utf-8")
    expect_equal("decrypted senha_app.dat (length, password, zero fill)", stored,
                 padded(len(secret).to_bytes(4, "little") + secret))
    expect_private(s.password_file, 0o600)
    expect_private(s.data_folder, 0o700)
    log(f"[{label}] senha_app.dat holds the password typed")


def log_in(s, program, password=PASSWORD):
    login = s.wait_window(TITLE_LOGIN, program)
    s.click(login, LOGIN_EDIT1)
    s.type_text(password)
    return login


def enter_editor(s, program, label):
    login = log_in(s, program)
    s.screenshot(f"{label}-login", login)
    s.key("Return")
    editor = s.wait_window(TITLE_EDITOR, program, exclude=(login,))
    log(f"[{label}] the editor is open")
    return login, editor


def type_lines(s, editor, lines, label):
    """Types LINES over the editor's whole text (Enter between lines) and reads
    back what arrived; retypes a few times if keystrokes went astray."""
    expected = "\n".join(lines)
    seen = None
    for attempt in range(1, 4):
        s.click(editor, EDITOR_MEMO)
        s.key("ctrl+a")
        for number, line in enumerate(lines):
            if number:
                s.key("Return")
            s.type_text(line)
        seen = s.copy_and_read(editor, expected, select_all=True)
        if seen == expected:
            return
        log(f"[{label}] attempt {attempt}: the editor holds {seen!r}, retyping")
    raise Failure(f"[{label}] typed text did not arrive:\n  expected {expected!r}\n  got      {seen!r}")


def press_for_window(s, window, keys, title, program, label, tries=3):
    """Presses KEYS in WINDOW until a window titled TITLE shows up."""
    for attempt in range(tries):
        s.focus(window)
        s.key(*keys)
        try:
            return s.wait_window(title, program, timeout=STEP_TIMEOUT / tries)
        except Failure:
            if attempt == tries - 1:
                raise
            log(f"[{label}] no {title!r} window after {keys}; pressing again")
    raise AssertionError("unreachable")


def click_for_window(s, window, point, title, program, label, tries=3):
    for attempt in range(tries):
        s.click(window, point)
        try:
            return s.wait_window(title, program, timeout=STEP_TIMEOUT / tries)
        except Failure:
            if attempt == tries - 1:
                raise
            log(f"[{label}] no {title!r} window after a click; clicking again")
    raise AssertionError("unreachable")


def data_folder_bytes(s):
    return {name: open(os.path.join(s.data_folder, name), "rb").read()
            for name in os.listdir(s.data_folder)}


def stacking(s):
    """The root window's children, as xwininfo lists them."""
    result = s.run(["xwininfo", "-root", "-children", "-int"], check=False, timeout=10)
    if result is None or result.returncode != 0:
        raise Failure("xwininfo could not list the windows")
    return [line.split()[0] for line in result.stdout.decode().splitlines()
            if line.strip() and line.strip().split()[0].isdigit()]


def above(order, upper, lower, top_first):
    if upper not in order or lower not in order:
        raise Failure(f"window {upper} or {lower} is not on screen")
    return (order.index(upper) < order.index(lower)) == top_first


def second_start_raises_first(s, first, editor):
    """Starts a second Kestrin while FIRST has its editor open under another
    program's window: the second ends with code 0 showing nothing, no file
    changed, and the first's editor is on top again."""
    label = "second"
    before = data_folder_bytes(s)
    cover = s.spawn("xmessage", ["xmessage", "-geometry", "1400x900+0+0", "another program's window"], s.env,
                    os.path.join(s.scratch, "xmessage.log"))
    cover_window = s.wait_window("xmessage", cover)
    order = stacking(s)
    # The newest window is on top: that says which way round xwininfo lists.
    top_first = order.index(cover_window) < order.index(editor)
    s.screenshot("covered", editor)
    second = s.start_program(label)
    s.wait_exit(second, label, forbidden_title=TITLE_MESSAGE)
    deadline = time.monotonic() + 10
    while not above(stacking(s), editor, cover_window, top_first) and time.monotonic() < deadline:
        time.sleep(0.1)
    s.screenshot("second-start", editor)
    if not above(stacking(s), editor, cover_window, top_first):
        raise Failure(f"[{label}] the first Kestrin's editor did not come forward")
    s.stop(cover)
    expect_equal(f"[{label}] the data folder after a second start", data_folder_bytes(s), before)
    if first.poll() is not None or editor not in s.visible_windows(TITLE_EDITOR):
        raise Failure(f"[{label}] the first Kestrin did not stay as it was")
    log(f"[{label}] a second start brought the first one's editor forward and ended")


def clipboard_is_cleared(s, program, label):
    """What Kestrin copied (Ctrl+C on the search hit that is selected) is
    marked and is gone 30 s later; the primary selection, which the editor's
    last selection by hand filled (marked too), is taken over by another
    program meanwhile, and keeps that program's text."""
    s.key("ctrl+c")
    copied_at = time.monotonic()
    expect_equal(f"[{label}] the clipboard after Ctrl+C", s.xclip("clipboard"), "Ban")
    s.screenshot("clipboard-status")
    for selection in ("clipboard", "primary"):
        expect_equal(f"[{label}] the {selection}'s mark", s.xclip(selection, "x-kde-passwordManagerHint"), "secret")
    if not s.xclip("primary"):
        raise Failure(f"[{label}] the editor's selection is not the primary selection")
    other_text = "another program's text"
    other_file = os.path.join(s.scratch, "other.txt")
    with open(other_file, "w") as f:
        f.write(other_text)
    other = s.spawn("xclip", ["xclip", "-quiet", "-selection", "primary", "-i", other_file], s.env,
                    os.path.join(s.scratch, "xclip.log"))
    deadline = time.monotonic() + 10
    while s.xclip("primary") != other_text and time.monotonic() < deadline:
        time.sleep(0.1)
    expect_equal(f"[{label}] the primary selection, another program's", s.xclip("primary"), other_text)
    time.sleep(max(0.0, copied_at + 20 - time.monotonic()))
    expect_equal(f"[{label}] the clipboard 20 s after the copy", s.xclip("clipboard"), "Ban")
    time.sleep(max(0.0, copied_at + CLIPBOARD_SECONDS + 2 - time.monotonic()))
    expect_equal(f"[{label}] the clipboard {CLIPBOARD_SECONDS + 2} s after the copy", s.xclip("clipboard"), None)
    expect_equal(f"[{label}] the primary selection, another program's, after the time",
                 s.xclip("primary"), other_text)
    if program.poll() is not None:
        raise Failure(f"[{label}] kestrin ended")
    s.stop(other)
    log(f"[{label}] the copy was marked and cleared after {CLIPBOARD_SECONDS} s; another program's text stayed")


def edit_save_search(s):
    label = "edit"
    program = s.start_program(label)
    _, editor = enter_editor(s, program, label)
    s.screenshot("editor-new-file", editor)
    second_start_raises_first(s, program, editor)

    type_lines(s, editor, LINES, label)
    s.screenshot("editor-typed", editor)
    log(f"[{label}] {len(LINES)} lines arrived as typed")

    # F2 saves; the codec confirms in a message box.
    box = press_for_window(s, editor, ["F2"], TITLE_MESSAGE, program, label)
    s.screenshot("saved", box)
    s.dismiss_message(box, label)
    check_content_file(s, LINES, "after F2")
    log(f"[{label}] F2 wrote the lines as CR LF UTF-8")

    # Find next: the term in the search box, then F3; each hit is selected.
    s.click(editor, EDITOR_SEARCH)
    s.type_text(SEARCH_TERM)
    for hit, expected in enumerate(["Ban", "ban", "Ban"], start=1):
        s.focus(editor)
        s.key("F3")
        seen = s.copy_and_read(editor, expected, select_all=False)
        if hit == 2:
            s.screenshot("search-hit", editor)
        expect_equal(f"[{label}] selection after F3 number {hit}", seen, expected)
    log(f"[{label}] F3 stepped through the hits and wrapped")
    clipboard_is_cleared(s, program, label)

    # One more line, then Exit: the Attention box asks; Yes saves.
    final_lines = LINES + [EXTRA_LINE]
    s.click(editor, EDITOR_MEMO)
    s.key("ctrl+End", "Return")
    s.type_text(EXTRA_LINE)
    if s.copy_and_read(editor, "\n".join(final_lines), select_all=True) != "\n".join(final_lines):
        type_lines(s, editor, final_lines, label)
    attention = click_for_window(s, editor, EDITOR_EXIT, TITLE_ATTENTION, program, label)
    s.screenshot("attention", attention)
    s.focus(attention)
    s.key("Return")  # Yes is the default button
    box = s.wait_window(TITLE_MESSAGE, program)
    s.dismiss_message(box, label)
    s.wait_exit(program, label)
    check_content_file(s, final_lines, "after Exit and Yes")
    log(f"[{label}] Exit + Yes saved the added line")
    return final_lines


def killed_locks_nobody_out(s):
    label = "killed"
    program = s.start_program(label)
    s.wait_window(TITLE_LOGIN, program)
    program.kill()
    program.wait(timeout=10)
    log(f"[{label}] killed kestrin at its login window")


def reload(s, lines):
    label = "reload"
    before = open(s.content_file, "rb").read()
    killed_locks_nobody_out(s)
    program = s.start_program(label)  # gets its login window: the lock went with the killed one

    # A wrong password is refused; the editor stays closed.
    log_in(s, program, WRONG_PASSWORD)
    s.key("Return")
    box = s.wait_window(TITLE_MESSAGE, program)
    s.screenshot("wrong-password", box)
    s.dismiss_message(box, label)
    if s.visible_windows(TITLE_EDITOR):
        raise Failure(f"[{label}] the editor opened with a wrong password")

    _, editor = enter_editor(s, program, label)
    expected = "\n".join(lines) + "\n"  # the file's last CR LF is a line break
    seen = s.copy_and_read(editor, expected, select_all=True)
    expect_equal(f"[{label}] editor text after loading", seen, expected)
    s.click(editor, EDITOR_MEMO)  # drops the selection before the screenshot
    s.screenshot("editor-reloaded", editor)
    log(f"[{label}] the editor shows the saved lines")

    s.focus(editor)
    s.key("ctrl+l")
    time.sleep(0.5)
    unlock(s, program, editor, expected, label, "ctrl-l")
    log(f"[{label}] Ctrl+L locked the editor; a wrong password was refused, the right one unlocked it")

    # Nothing changed since loading: Exit ends the program without a question.
    exit_without_question(s, program, editor, label)
    expect_equal(f"[{label}] contend.dat after a run without changes",
                 open(s.content_file, "rb").read(), before)


def unlock(s, program, editor, expected, label, how):
    """The locked editor takes the password in its own box: a wrong one is
    refused with a message box (which an unlocked editor would not show: the
    keys would go into its text), the right one unlocks it, and the text,
    read again from contend.dat, is as before."""
    s.screenshot(f"locked-{how}", editor)
    s.focus(editor)
    s.type_text(WRONG_PASSWORD)
    s.key("Return")
    box = s.wait_window(TITLE_MESSAGE, program)
    s.screenshot(f"locked-{how}-wrong-password", box)
    s.dismiss_message(box, label)
    s.focus(editor)
    s.type_text(PASSWORD)
    s.key("Return")
    seen = s.copy_and_read(editor, expected, select_all=True)
    expect_equal(f"[{label}] editor text after unlocking ({how})", seen, expected)


def exit_without_question(s, program, editor, label):
    for attempt in range(3):
        s.click(editor, EDITOR_EXIT)
        try:
            s.wait_exit(program, label, timeout=STEP_TIMEOUT / 3, forbidden_title=TITLE_ATTENTION)
            return
        except Failure:
            if attempt == 2 or program.poll() is not None or s.visible_windows(TITLE_ATTENTION):
                raise
            log(f"[{label}] still running after a click on Exit; clicking again")


def idle_lock(s, lines, seconds=None):
    """A run with the idle time shortened to SECONDS: left alone, the editor locks."""
    label = "idle"
    seconds = seconds or IDLE_LOCK_SECONDS
    before = open(s.content_file, "rb").read()
    program = s.start_program(label, {"KESTRIN_IDLE_LOCK_SECONDS": str(seconds)})
    _, editor = enter_editor(s, program, label)
    expected = "\n".join(lines) + "\n"
    expect_equal(f"[{label}] editor text after loading", s.copy_and_read(editor, expected, select_all=True),
                 expected)
    time.sleep(seconds + 3)  # no input at all
    unlock(s, program, editor, expected, label, "idle")
    log(f"[{label}] {seconds} s without input locked the editor; the password unlocked it")
    exit_without_question(s, program, editor, label)
    expect_equal(f"[{label}] contend.dat after a lock", open(s.content_file, "rb").read(), before)


def answer_prompt(s, title, program, text, label, exclude=()):
    """Types TEXT into the prompt titled TITLE and presses Enter; returns the
    prompt's window, gone by then."""
    prompt = s.wait_window(title, program, exclude=exclude)
    s.focus(prompt)
    s.type_text(text)
    s.key("Return")
    if not s.wait_gone(prompt):
        raise Failure(f"[{label}] the prompt {title!r} did not close")
    return prompt


def switch_to_strong_protection(s, lines):
    label = "protect"
    program = s.start_program(label)
    _, editor = enter_editor(s, program, label)
    expected = "\n".join(lines) + "\n"
    expect_equal(f"[{label}] editor text", s.copy_and_read(editor, expected, select_all=True), expected)

    # The Password button, reached from the search box through the tab
    # order (Find, Backup, Restore, Password), takes the current password,
    # the new one twice, then the protection's question: Yes.
    s.click(editor, EDITOR_SEARCH)
    s.key("Tab", "Tab", "Tab", "Tab", "Return")
    answer_prompt(s, TITLE_PROMPT, program, PASSWORD, label)
    first = answer_prompt(s, TITLE_PASSWORD, program, NEW_PASSWORD, label)
    second = answer_prompt(s, TITLE_PASSWORD, program, NEW_PASSWORD, label, exclude=(first,))
    question = s.wait_window(TITLE_PASSWORD, program, exclude=(first, second))
    s.screenshot("protect-question", question)
    s.focus(question)
    s.key("alt+y")
    box = s.wait_window(TITLE_MESSAGE, program)
    s.screenshot("password-changed", box)
    s.dismiss_message(box, label)
    s.screenshot("editor-protected", editor)
    for name in ("senha_app.dat", "contend.dat"):
        data = open(os.path.join(s.data_folder, name), "rb").read()
        if not data.startswith(PROTECTED_MAGIC):
            raise Failure(f"[{label}] {name} is not in the protected format after the switch")
        for secret in (PASSWORD, NEW_PASSWORD):
            if secret.encode("utf-8") in data:
                raise Failure(f"[{label}] {name} holds a password in the clear")
        expect_private(os.path.join(s.data_folder, name), 0o600)
    log(f"[{label}] both files are protected and hold no password")
    s.click(editor, EDITOR_EXIT)
    s.wait_exit(program, label, forbidden_title=TITLE_ATTENTION)

    label = "protected"
    program = s.start_program(label)
    log_in(s, program, PASSWORD)
    s.key("Return")
    box = s.wait_window(TITLE_MESSAGE, program)
    s.dismiss_message(box, label)
    if s.visible_windows(TITLE_EDITOR):
        raise Failure(f"[{label}] the editor opened with the old password")
    login = log_in(s, program, NEW_PASSWORD)
    s.key("Return")
    editor = s.wait_window(TITLE_EDITOR, program, exclude=(login,))
    expect_equal(f"[{label}] editor text", s.copy_and_read(editor, expected, select_all=True), expected)
    log(f"[{label}] the old password is refused, the new one opens the protected document")
    s.click(editor, EDITOR_MEMO)
    s.click(editor, EDITOR_EXIT)
    s.wait_exit(program, label, forbidden_title=TITLE_ATTENTION)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    session = Session(args)

    def on_signal(number, _frame):
        raise Deadline(f"stopped by signal {number}")

    def on_alarm(_number, _frame):
        raise Deadline(f"the test took longer than {OVERALL_TIMEOUT} s")

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(OVERALL_TIMEOUT)
    started = time.monotonic()
    code = 1
    try:
        session.make_scratch()
        session.install()
        session.start_xvfb()
        session.prepare_environment()
        first_access(session)
        lines = edit_save_search(session)
        reload(session, lines)
        idle_lock(session, lines)
        switch_to_strong_protection(session, lines)
        code = 0
    except Skipped as why:
        log(f"SKIPPED: {why}")
        code = SKIP
    except (Failure, Deadline) as why:
        log(f"FAILED: {why}")
    finally:
        signal.alarm(0)
        session.cleanup()
    log(f"screenshots: {session.shots}")
    log(f"took {time.monotonic() - started:.1f} s")
    if code == 0:
        shutil.rmtree(session.scratch, ignore_errors=True)
        log("end-to-end session: all checks passed")
    elif code == 1 and session.scratch:
        log(f"scratch folder kept for inspection: {session.scratch}")
    return code


if __name__ == "__main__":
    sys.exit(main())
