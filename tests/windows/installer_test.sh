#!/usr/bin/env bash
# The Windows installer, as a user meets it: cpack makes
# Kestrin-VERSION-win64.exe and a portable zip from what is built; under Wine
# (a prefix of the test's own, in an Xvfb display) the installer runs silently
# (/S), puts kestrin.exe under Program Files with a Start-menu shortcut, an
# uninstaller and an "Apps & features" entry; the installed program starts and
# shows its login window; the uninstaller removes all of it and leaves the
# user's data folder as it was.
# Usage: installer_test.sh BUILD_DIR VERSION     (exit 77: a tool is missing)
set -euo pipefail
build_dir="$(cd "$1" && pwd)" version="$2"
source "$(dirname "$0")/../packaging/lib.sh"
WINE="${KESTRIN_WINE:-/usr/lib/wine/wine64}"
need_tool cpack cmake
need_tool makensis nsis
need_tool Xvfb xvfb
need_tool xdotool xdotool
[ -x "$WINE" ] || skip "$WINE not found (Debian package wine64)"
[ -f "$build_dir/CPackConfig.cmake" ] || { fail "$build_dir has no CPackConfig.cmake"; finish; }

make_scratch
xvfb_pid=""
cleanup() {
    [ -n "${WINEPREFIX:-}" ] && /usr/lib/wine/wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$SCRATCH"
}
trap cleanup EXIT

# ---- the packages
cpack -G "NSIS64;ZIP" --config "$build_dir/CPackConfig.cmake" -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1 || {
    cat "$SCRATCH/cpack.log" >&2
    fail "cpack -G NSIS64;ZIP failed"
    finish
}
installer="$SCRATCH/out/Kestrin-$version-win64.exe"
zip="$SCRATCH/out/Kestrin-$version-win64.zip"
[ -f "$installer" ] || { fail "no $(basename "$installer") in: $(ls "$SCRATCH/out")"; finish; }
[ -f "$zip" ] || fail "no $(basename "$zip")"
echo "built $(basename "$installer") ($(stat -c %s "$installer") bytes) and $(basename "$zip") ($(stat -c %s "$zip") bytes)"
file "$installer" | grep -q 'PE32+ executable' || fail "the installer is not a 64-bit program: $(file -b "$installer")"
python3 - "$zip" <<'EOF' || fail "the zip does not hold kestrin.exe"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
sys.exit(0 if any(n.endswith("/bin/kestrin.exe") for n in names) else 1)
EOF

# ---- a Windows of the test's own, on a display of its own
export WINEPREFIX="$SCRATCH/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for display in $(seq $((200 + $$ % 100)) 399); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
"$WINE" wineboot -i </dev/null >/dev/null 2>&1
drive_c="$WINEPREFIX/drive_c"
program_dir="$drive_c/Program Files/Kestrin"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrin'
data_folder="$drive_c/users/$(id -un)/AppData/Local/lumetrica/kestrin"

# The user's files from an earlier installation: the installer and the
# uninstaller must leave them as they are.
mkdir -p "$data_folder"
head -c 48 /dev/urandom >"$data_folder/senha_app.dat"
head -c 4096 /dev/urandom >"$data_folder/contend.dat"
before="$(cd "$data_folder" && sha256sum senha_app.dat contend.dat)"

# ---- install
timeout 120 "$WINE" "$installer" /S </dev/null >"$SCRATCH/install.log" 2>&1 || fail "the silent install failed"
timeout 120 /usr/lib/wine/wineserver -w || fail "the installer did not end"
[ -f "$program_dir/bin/kestrin.exe" ] || fail "kestrin.exe is not in Program Files/Kestrin/bin"
[ -f "$program_dir/Uninstall.exe" ] || fail "no uninstaller in Program Files/Kestrin"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrin/Kestrin.lnk"
[ -f "$shortcut" ] || fail "no Start-menu shortcut (Kestrin/Kestrin.lnk)"
entry="$("$WINE" reg query "$uninstall_key" 2>/dev/null | tr -d '\r')"
for value in "DisplayName.*Kestrin" "DisplayVersion.*$version" "Publisher.*lumetrica" \
    'DisplayIcon.*kestrin\.exe' 'UninstallString.*Uninstall\.exe'; do
    grep -q "$value" <<<"$entry" || fail "the Apps & features entry lacks $value"
done

# ---- the installed program starts and shows its login window
"$WINE" "$program_dir/bin/kestrin.exe" </dev/null >"$SCRATCH/kestrin.log" 2>&1 &
program=$!
window=""
for _ in $(seq 300); do
    window="$(xdotool search --onlyvisible --name '^Kestrin - Login$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.2
done
if [ -n "$window" ]; then
    echo "the installed kestrin.exe shows its login window"
    command -v import >/dev/null && import -window root "$PWD/installed-login.png" 2>/dev/null || true
else
    fail "the installed kestrin.exe showed no login window"
    cat "$SCRATCH/kestrin.log" >&2
fi
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
/usr/lib/wine/wineserver -k 2>/dev/null || true

# ---- uninstall (in place, so that the call returns when it is done)
timeout 120 "$WINE" "$program_dir/Uninstall.exe" /S "_?=C:\\Program Files\\Kestrin" </dev/null \
    >"$SCRATCH/uninstall.log" 2>&1 || fail "the silent uninstall failed"
# Under Wine the call can return while the uninstaller still works: wait for
# every program of the prefix to end.
timeout 120 /usr/lib/wine/wineserver -w || fail "the uninstaller did not end"
rm -f "$program_dir/Uninstall.exe"  # run in place, the uninstaller cannot remove itself
[ ! -e "$program_dir/bin/kestrin.exe" ] || fail "kestrin.exe is still installed"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
if "$WINE" reg query "$uninstall_key" >/dev/null 2>&1; then fail "the Apps & features entry is still there"; fi
after="$(cd "$data_folder" && sha256sum senha_app.dat contend.dat)"
[ "$before" = "$after" ] || fail "the user's data folder changed"
[ "$FAILURES" -eq 0 ] && echo "installed, started and uninstalled; the data folder is as it was"
finish
