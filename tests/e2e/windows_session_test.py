#!/usr/bin/env python3
"""Kestrin for Windows end to end: kestrin.exe under Wine, in a real X display.

Wine draws the program's windows through X (Qt's own Windows platform, as on
a real Windows), so xdotool drives kestrin.exe exactly as the Linux session
test drives the Linux program, with a Wine prefix of the test's own (the
data folder is its %LOCALAPPDATA%\\lumetrica\\kestrin):

1. first access: the password typed twice; the program ends;
2. login; lines with accented letters typed into the editor; F2; F3 steps
   through the hits; a second start brings this one forward and ends; a
   backup to a file; one more line and F2; a restore of the backup (the
   editor shows the backed-up text again); Exit, Yes in the Attention box;
3. a wrong password is refused, the right one shows the restored text;
   Ctrl+L locks the editor (a wrong password is refused in the locked window,
   the right one shows the text again); Exit;
4. with the idle time shortened, the editor left alone locks, and unlocks.

Every file is compared byte for byte with what the Linux build's codec writes
for the same password and text (the helper program, built for Linux): the
master password file, the document after each save, the backup, and the copy
of the document kept by the first save after the restore.

Wine maps only some extra keys of the keyboard to characters, so each run
types one kind of accented letter. Fonts: a free face stands in for the
Windows one (see prepare_environment), so that screenshots show the layout.

Exit codes: 0 passed, 1 failed, 77 skipped (no X server, no Wine, or no
Linux build with the helper).
"""

import argparse
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time

import desktop_session_test as base
from desktop_session_test import Failure, Skipped, Deadline, log, expect_equal, padded, content_plaintext

WINE = os.environ.get("KESTRIN_WINE", "/usr/lib/wine/wine64")
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")

PASSWORD = base.PASSWORD
# One accented letter (and its capital) per run: Wine's keyboard driver maps
# the keys bound for them, but not a whole set of them at once.
LINES = [
    "Banco Exemplo - agencia 0042, conta 12345-6",
    "Notas: maçã, caçar, laço; AÇO",
    "Lista: banana, pao, cafe",
]
EXTRA_LINE = "Ultima linha: ate logo"
SEARCH_TERM = "BAN"

EDITOR_BACKUP = (1148, 339)
EDITOR_RESTORE = (1148, 419)
TITLE_PROMPT = "Atentication"
TITLE_CONFIRMATION = "Confirmation"
OVERALL_TIMEOUT = 420  # Wine starts slowly on a busy two-core machine
IDLE_LOCK_SECONDS = 12  # the idle run's: longer than Wine takes from the login to the loaded editor


class WineSession(base.Session):
    def install(self):
        program = os.path.abspath(self.args.program)
        if not os.path.isfile(program):
            raise Failure(f"{program} is not built")
        self.program = program

    def prepare_environment(self):
        if not os.access(WINE, os.X_OK):
            raise Skipped(f"{WINE} not found (Debian package wine64)")
        prefix = os.path.join(self.scratch, "wine")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "WINE")) and k not in ("LOCALAPPDATA", "USERPROFILE")}
        env.update({
            "DISPLAY": self.display,
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LC_ALL": "C.UTF-8",
        })
        self.env = env
        self.run([WINE, "wineboot", "-i"], timeout=180)
        self.install_fonts(prefix)
        self.bind_characters()
        drive_c = os.path.join(prefix, "drive_c")
        user = pwd.getpwuid(os.getuid()).pw_name  # Wine names the profile after the Unix user
        self.data_folder = os.path.join(drive_c, "users", user, "AppData", "Local", "lumetrica", "kestrin")
        self.password_file = os.path.join(self.data_folder, "senha_app.dat")
        self.content_file = os.path.join(self.data_folder, "contend.dat")
        self.backup_file = os.path.join(self.scratch, "kestrin backup.dat")

    def install_fonts(self, prefix):
        # Wine has no Windows fonts: the windows' default face is taken by a
        # free sans-serif one (Debian's fonts-dejavu-core), as Windows'
        # own would be.
        fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
        source = "/usr/share/fonts/truetype/dejavu"
        if os.path.isdir(source):
            for name in os.listdir(source):
                if name.endswith(".ttf"):
                    shutil.copy(os.path.join(source, name), fonts)
        key = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes"
        for face in ("MS Shell Dlg", "MS Shell Dlg 2", "Segoe UI", "Tahoma", "MS Sans Serif"):
            self.run([WINE, "reg", "add", key, "/v", face, "/t", "REG_SZ", "/d", "DejaVu Sans", "/f"],
                     timeout=60, check=False)

    def bind_characters(self):
        text = PASSWORD + base.WRONG_PASSWORD + SEARCH_TERM + "".join(LINES) + EXTRA_LINE
        self.run([self.args.helper, "keymap", text], timeout=20)

    def start_program(self, label, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        process = self.spawn("kestrin.exe", [WINE, self.program], env,
                             os.path.join(self.scratch, f"kestrin-{label}.log"))
        log(f"[{label}] started kestrin.exe under Wine (pid {process.pid})")
        return process

    def cleanup(self):
        if self.env is not None:
            subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30, check=False)
        super().cleanup()

    def linux_bytes(self, plaintext, password=None):
        """What the Linux build's codec writes for PLAINTEXT under PASSWORD
        (the master key phrase when None)."""
        argv = [self.args.helper, "encrypt-master", plaintext.hex()] if password is None else \
               [self.args.helper, "encrypt", plaintext.hex(), password]
        result = self.run(argv, timeout=20)
        return bytes.fromhex(result.stdout.decode().strip())

    def windows_path(self, path):
        result = self.run([WINE, "winepath", "-w", path], timeout=60)
        return result.stdout.decode().strip()


def same_as_linux(s, path, plaintext, password, what):
    got = open(path, "rb").read()
    expected = s.linux_bytes(plaintext, password)
    if got != expected:
        raise Failure(f"{what}: {os.path.basename(path)} ({len(got)} bytes) differs from what the Linux "
                      f"build writes ({len(expected)} bytes); decrypted it holds {s.decrypt(path, password)!r}")


def first_access(s):
    # Windows files have no POSIX mode: Wine gives them its own, whatever
    # kestrin.exe asks, so the Linux session's mode checks do not apply.
    base.expect_private = lambda path, mode: None
    base.first_access(s)
    secret = PASSWORD.encode("utf-8")
    same_as_linux(s, s.password_file, len(secret).to_bytes(4, "little") + secret, None,
                  "after first access")
    log("[first-access] senha_app.dat is byte for byte the Linux build's")


def prompt_password(s, program, password, label):
    prompt = s.wait_window(TITLE_PROMPT, program)
    s.focus(prompt)
    s.type_text(password)
    s.key("Return")
    if not s.wait_gone(prompt):
        raise Failure(f"[{label}] the password prompt did not close")


def program_windows(s, program):
    result = s.xdo("search", "--onlyvisible", "--pid", str(program.pid), "--name", "", check=False)
    return set() if result is None else set(result.stdout.decode().split())


def file_dialog(s, program, path, label, exclude):
    """Types PATH into the file dialog that opens next (Wine's own, as
    Windows' native one) and confirms it. EXCLUDE: the program's windows
    before the command (Wine keeps the hidden login window mapped, and the
    dialog may have no title)."""
    deadline = time.monotonic() + base.STEP_TIMEOUT
    while time.monotonic() < deadline:
        dialogs = sorted(program_windows(s, program) - set(exclude))
        if dialogs:
            dialog = dialogs[-1]
            break
        time.sleep(0.2)
    else:
        s.screenshot(f"{label}-no-file-dialog")
        raise Failure(f"[{label}] no file dialog opened")
    log(f"[{label}] file dialog {s.window_name(dialog)!r}")
    s.focus(dialog)
    time.sleep(0.5)
    s.key("ctrl+a")
    s.type_text(s.windows_path(path))
    s.screenshot(f"{label}-file-dialog", dialog)
    s.key("Return")
    if not s.wait_gone(dialog, timeout=15):
        raise Failure(f"[{label}] the file dialog did not close")


def backup(s, program, editor, plaintext):
    label = "backup"
    before = program_windows(s, program)
    s.click(editor, EDITOR_BACKUP)
    prompt_password(s, program, PASSWORD, label)
    file_dialog(s, program, s.backup_file, label, exclude=before)
    box = s.wait_window(base.TITLE_MESSAGE, program)
    s.dismiss_message(box, label)
    same_as_linux(s, s.backup_file, plaintext, PASSWORD, "the backup")
    log(f"[{label}] the backup is byte for byte the Linux build's")


def restore(s, program, editor):
    label = "restore"
    before = program_windows(s, program)
    s.click(editor, EDITOR_RESTORE)
    confirmation = s.wait_window(TITLE_CONFIRMATION, program)
    s.screenshot("restore-confirmation", confirmation)
    s.focus(confirmation)
    s.key("Return")  # Yes is the default button
    prompt_password(s, program, PASSWORD, label)  # the current password
    prompt_password(s, program, PASSWORD, label)  # the backup's password
    file_dialog(s, program, s.backup_file, label, exclude=before)
    box = s.wait_window(base.TITLE_MESSAGE, program)  # "If your file did not open correctly, ..."
    s.dismiss_message(box, label)


def clipboard_is_cleared(s, program, editor, label):
    """What Kestrin copied (Ctrl+C on the search hit that is selected)
    reaches the X clipboard through Wine's, and is gone from it 30 s later."""
    s.focus(editor)
    s.key("ctrl+c")
    copied_at = time.monotonic()
    deadline = copied_at + 10
    while s.xclip("clipboard") != "Ban" and time.monotonic() < deadline:
        time.sleep(0.2)
    base.expect_equal(f"[{label}] the X clipboard after Ctrl+C", s.xclip("clipboard"), "Ban")
    time.sleep(max(0.0, copied_at + 20 - time.monotonic()))
    base.expect_equal(f"[{label}] the X clipboard 20 s after the copy", s.xclip("clipboard"), "Ban")
    time.sleep(max(0.0, copied_at + base.CLIPBOARD_SECONDS + 2 - time.monotonic()))
    cleared = s.xclip("clipboard")
    if cleared:
        raise Failure(f"[{label}] the X clipboard still holds {cleared!r} {base.CLIPBOARD_SECONDS + 2} s after the copy")
    if program.poll() is not None:
        raise Failure(f"[{label}] kestrin ended")
    base.log(f"[{label}] the copy reached the X clipboard and was cleared after {base.CLIPBOARD_SECONDS} s")


def edit_backup_restore(s):
    label = "edit"
    program = s.start_program(label)
    _, editor = base.enter_editor(s, program, label)
    s.screenshot("editor-new-file", editor)
    base.second_start_raises_first(s, program, editor)

    base.type_lines(s, editor, LINES, label)
    s.screenshot("editor-typed", editor)
    box = base.press_for_window(s, editor, ["F2"], base.TITLE_MESSAGE, program, label)
    s.dismiss_message(box, label)
    saved = content_plaintext(LINES)
    same_as_linux(s, s.content_file, saved, PASSWORD, "after F2")
    log(f"[{label}] F2 wrote contend.dat byte for byte as the Linux build does")

    s.click(editor, base.EDITOR_SEARCH)
    s.type_text(SEARCH_TERM)
    for hit, expected in enumerate(["Ban", "ban", "Ban"], start=1):
        s.focus(editor)
        s.key("F3")
        seen = s.copy_and_read(editor, expected, select_all=False)
        expect_equal(f"[{label}] selection after F3 number {hit}", seen, expected)
    log(f"[{label}] F3 stepped through the hits and wrapped")
    clipboard_is_cleared(s, program, editor, label)

    backup(s, program, editor, saved)

    # One more line, saved: the backup now holds an older text.
    later = LINES + [EXTRA_LINE]
    s.click(editor, base.EDITOR_MEMO)
    s.key("ctrl+End", "Return")
    s.type_text(EXTRA_LINE)
    if s.copy_and_read(editor, "\n".join(later), select_all=True) != "\n".join(later):
        base.type_lines(s, editor, later, label)
    box = base.press_for_window(s, editor, ["F2"], base.TITLE_MESSAGE, program, label)
    s.dismiss_message(box, label)
    same_as_linux(s, s.content_file, content_plaintext(later), PASSWORD, "after the second F2")

    restore(s, program, editor)
    expected = "\n".join(LINES) + "\n"
    seen = s.copy_and_read(editor, expected, select_all=True)
    expect_equal(f"[{label}] editor text after the restore", seen, expected)
    s.click(editor, base.EDITOR_MEMO)
    s.screenshot("editor-restored", editor)
    log(f"[{label}] the restore brought the backed-up text back")

    attention = base.click_for_window(s, editor, base.EDITOR_EXIT, base.TITLE_ATTENTION, program, label)
    s.screenshot("attention", attention)
    s.focus(attention)
    s.key("Return")  # Yes is the default button
    box = s.wait_window(base.TITLE_MESSAGE, program)
    s.dismiss_message(box, label)
    s.wait_exit(program, label)
    same_as_linux(s, s.content_file, saved, PASSWORD, "after Exit and Yes")
    kept = s.content_file + ".before-restore"
    same_as_linux(s, kept, content_plaintext(later), PASSWORD, "the copy kept before the restore")
    log(f"[{label}] Exit + Yes saved the restored text; the replaced document was kept")
    return LINES


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="kestrin.exe")
    parser.add_argument("--helper", required=True, help="kestrin_e2e_helper of a Linux build")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not os.access(args.helper, os.X_OK):
        log(f"SKIPPED: no helper at {args.helper} (build Linux first, KESTRIN_HOST_BUILD_DIR)")
        return base.SKIP

    session = WineSession(args)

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
        lines = edit_backup_restore(session)
        base.reload(session, lines)
        base.idle_lock(session, lines, IDLE_LOCK_SECONDS)
        code = 0
    except Skipped as why:
        log(f"SKIPPED: {why}")
        code = base.SKIP
    except (Failure, Deadline) as why:
        log(f"FAILED: {why}")
    finally:
        signal.alarm(0)
        session.cleanup()
    log(f"screenshots: {session.shots}")
    log(f"took {time.monotonic() - started:.1f} s")
    if code == 0:
        shutil.rmtree(session.scratch, ignore_errors=True)
        log("Windows end-to-end session: all checks passed")
    elif code == 1 and session.scratch:
        log(f"scratch folder kept for inspection: {session.scratch}")
    return code


if __name__ == "__main__":
    sys.exit(main())
