#!/usr/bin/env bash
# The Windows installer, as a user meets it: cpack makes
# Kestrin-VERSION-win64.exe and a portable zip from what is built, with no
# CMake warning and the same kestrin.exe bytes in both (no time stamp in its
# header); the installer's own version block names the version. Under Wine
# (a prefix of the test's own, in an Xvfb display):
#   - silently, /S installs per machine (Program Files, an "Apps & features"
#     entry in HKLM);
#   - the wizard, read and clicked through by kestrin_wizard_probe, installs
#     for the current user only beside it: its pages name the version and show
#     Kestrin's artwork, no license page, nothing that links to an .invalid
#     address; the install lands in %LOCALAPPDATA%\Programs\Kestrin with its
#     entry in HKCU;
#   - /S /AllUsers and /S /CurrentUser install each kind again over itself;
#   - each entry holds the values Windows reads, with their types;
#   - the installed program starts and shows its login window;
#   - each uninstaller removes its own installation only (the per-user one
#     through its wizard, with the version and the artwork); in the end no
#     file, shortcut or registry key of Kestrin is left (no empty
#     HKLM\Software\lumetrica either), and the user's data folder is as it was.
# Usage: installer_test.sh BUILD_DIR VERSION WIZARD_PROBE   (exit 77: a tool is missing)
set -euo pipefail
build_dir="$(cd "$1" && pwd)" version="$2" probe="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../packaging/lib.sh"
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
trap 'exit 143' TERM INT

# ---- the packages
cpack -G "NSIS64;ZIP" --config "$build_dir/CPackConfig.cmake" -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1 || {
    cat "$SCRATCH/cpack.log" >&2
    fail "cpack -G NSIS64;ZIP failed"
    finish
}
if grep -qi "warning" "$SCRATCH/cpack.log"; then
    fail "cpack warns:"
    cat "$SCRATCH/cpack.log" >&2
fi
installer="$SCRATCH/out/Kestrin-$version-win64.exe"
zip="$SCRATCH/out/Kestrin-$version-win64.zip"
[ -f "$installer" ] || { fail "no $(basename "$installer") in: $(ls "$SCRATCH/out")"; finish; }
[ -f "$zip" ] || { fail "no $(basename "$zip")"; finish; }
echo "built $(basename "$installer") ($(stat -c %s "$installer") bytes) and $(basename "$zip") ($(stat -c %s "$zip") bytes)"
file "$installer" | grep -q 'PE32+ executable' || fail "the installer is not a 64-bit program: $(file -b "$installer")"

# The zip's kestrin.exe is the one built, with no time stamp in its header
# (which would differ from one build, or one package, to the next).
python3 - "$zip" "$SCRATCH/zip-kestrin.exe" <<'EOF' || fail "the zip does not hold bin/kestrin.exe"
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = [n for n in archive.namelist() if n.endswith("/bin/kestrin.exe")]
if not names:
    sys.exit(1)
open(sys.argv[2], "wb").write(archive.read(names[0]))
EOF
cmp -s "$SCRATCH/zip-kestrin.exe" "$build_dir/app/kestrin.exe" || fail "the zip's kestrin.exe is not the one built"
grep -qx "timestamp=0x0" <<<"$(python3 "$here/pe_info.py" "$SCRATCH/zip-kestrin.exe")" ||
    fail "kestrin.exe carries a time stamp: $(python3 "$here/pe_info.py" "$SCRATCH/zip-kestrin.exe" | sed -n 1p)"

# The installer's own version block, and its request: the highest rights the
# user has, so that a standard user installs for himself without an
# administrator.
info="$(python3 "$here/pe_info.py" "$installer")"
for line in "fixed.FileVersion=$version" "fixed.ProductVersion=$version" "string.ProductName=Kestrin" \
    "string.ProductVersion=$version" "string.FileVersion=$version" "string.CompanyName=lumetrica" \
    "string.FileDescription=Kestrin $version Setup" "manifest.level=highestAvailable"; do
    grep -qxF "$line" <<<"$info" || fail "the installer's resources lack $line"
done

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
profile="$drive_c/users/$(id -un)"
win_profile="C:\\users\\$(id -un)"
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrin'
data_folder="$profile/AppData/Local/lumetrica/kestrin"
# The two kinds of installation: folder, Windows' name for it, Start-menu
# shortcut, registry root.
machine_dir="$drive_c/Program Files/Kestrin" machine_win='C:\Program Files\Kestrin'
machine_shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrin/Kestrin.lnk"
user_dir="$profile/AppData/Local/Programs/Kestrin" user_win="$win_profile\\AppData\\Local\\Programs\\Kestrin"
user_shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kestrin/Kestrin.lnk"

# The user's files from an earlier installation: the installers and the
# uninstallers must leave them as they are.
mkdir -p "$data_folder"
head -c 48 /dev/urandom >"$data_folder/senha_app.dat"
head -c 4096 /dev/urandom >"$data_folder/contend.dat"
before="$(cd "$data_folder" && sha256sum senha_app.dat contend.dat)"

reg_query() { "$WINE" reg query "$1" 2>/dev/null | tr -d '\r'; }
# check_installed KIND DIR WIN_DIR SHORTCUT ROOT: an installation of KIND and
# its "Apps & features" entry under ROOT (HKLM or HKCU).
check_installed() {
    local kind="$1" dir="$2" win_dir="$3" shortcut="$4" root="$5"
    [ -f "$dir/bin/kestrin.exe" ] || { fail "$kind: no kestrin.exe in $dir/bin"; return; }
    cmp -s "$dir/bin/kestrin.exe" "$SCRATCH/zip-kestrin.exe" || fail "$kind: the installed kestrin.exe differs from the zip's"
    [ -f "$dir/Uninstall.exe" ] || fail "$kind: no uninstaller in $dir"
    [ -f "$shortcut" ] || fail "$kind: no Start-menu shortcut $shortcut"
    local entry size_kb
    entry="$(reg_query "$root\\$key")"
    [ -n "$entry" ] || { fail "$kind: no Apps & features entry in $root"; return; }
    size_kb=$(($(stat -c %s "$dir/bin/kestrin.exe") / 1024))
    local name type expected value
    while IFS='|' read -r name type expected; do
        value="$(sed -n "s/^ *$name *\(REG_[A-Z_]*\) *\(.*\)$/\1|\2/p" <<<"$entry")"
        [ -n "$value" ] || { fail "$kind: the entry has no $name"; continue; }
        [ "${value%%|*}" = "$type" ] || fail "$kind: $name is ${value%%|*}, not $type"
        [ "$expected" = "*" ] || [ "${value#*|}" = "$expected" ] || fail "$kind: $name is ${value#*|}, not $expected"
    done <<EOF
DisplayName|REG_SZ|Kestrin
DisplayVersion|REG_SZ|$version
Publisher|REG_SZ|lumetrica
DisplayIcon|REG_SZ|$win_dir\bin\kestrin.exe
InstallLocation|REG_SZ|$win_dir
UninstallString|REG_SZ|"$win_dir\Uninstall.exe"
QuietUninstallString|REG_SZ|"$win_dir\Uninstall.exe" /S
NoModify|REG_DWORD|0x1
NoRepair|REG_DWORD|0x1
EstimatedSize|REG_DWORD|*
EOF
    local estimated
    estimated=$(($(sed -n 's/^ *EstimatedSize *REG_DWORD *//p' <<<"$entry")))
    [ "$estimated" -ge "$size_kb" ] && [ "$estimated" -le $((size_kb + 2048)) ] ||
        fail "$kind: EstimatedSize is $estimated KB for a kestrin.exe of $size_kb KB"
    if grep -qi 'invalid' <<<"$entry"; then fail "$kind: the entry links to an .invalid address"; fi
}
check_removed() {  # check_removed KIND DIR SHORTCUT ROOT
    [ ! -e "$2/bin/kestrin.exe" ] || fail "$1: kestrin.exe is still installed"
    [ ! -e "$3" ] || fail "$1: the Start-menu shortcut is still there"
    if reg_query "$4\\$key" | grep -q .; then fail "$1: the Apps & features entry is still there"; fi
}
uninstall() {  # uninstall DIR WIN_DIR: the uninstaller, silently and in place
    timeout 120 "$WINE" "$1/Uninstall.exe" /S "_?=$2" </dev/null >>"$SCRATCH/uninstall.log" 2>&1 ||
        fail "the silent uninstall of $2 failed"
    # Under Wine the call can return while the uninstaller still works.
    timeout 120 /usr/lib/wine/wineserver -w || fail "the uninstaller did not end"
    rm -f "$1/Uninstall.exe"  # run in place, the uninstaller cannot remove itself
    rmdir "$1" 2>/dev/null || true
}

# ---- silently, on a machine without Kestrin: per machine
timeout 120 "$WINE" "$installer" /S </dev/null >"$SCRATCH/install.log" 2>&1 || fail "the silent install failed"
timeout 120 /usr/lib/wine/wineserver -w || fail "the installer did not end"
check_installed "per machine (/S)" "$machine_dir" "$machine_win" "$machine_shortcut" HKLM

# ---- the wizard: for the current user only, beside the per-machine install
title="Kestrin $version Setup"
"$WINE" "$installer" </dev/null >"$SCRATCH/wizard.log" 2>&1 &
wizard=$!
pages="$SCRATCH/pages.txt"
wizard_lost=0
page() {  # page TEXT: waits for the page that shows TEXT and keeps its texts
    [ "$wizard_lost" -eq 0 ] || return 1
    echo "== $1" >>"$pages"
    # Into a file, not a pipe: Wine's services, when this call starts them,
    # would hold a pipe open. (A Windows program ends its lines with CR LF.)
    local found=0
    "$WINE" "$probe" wait "$title" "$1" >"$SCRATCH/page.txt" 2>&1 || found=$?
    tr -d '\r' <"$SCRATCH/page.txt" >>"$pages"
    [ "$found" -eq 0 ] || { fail "the wizard never showed \"$1\""; wizard_lost=1; return 1; }
}
click() { "$WINE" "$probe" click "$title" "$1" >>"$pages" 2>&1 || fail "the wizard has no button \"$1\""; }
shows() {  # shows TEXT: the page last read shows TEXT
    awk '/^== /{ page = "" } { page = page $0 "\n" } END { printf "%s", page }' "$pages" | grep -qF -- "$1" ||
        fail "the page lacks \"$1\""
}
same_picture() {  # same_picture NAME FILE: the wizard's picture NAME is FILE
    local found
    found="$(find "$profile" -name "$1" 2>/dev/null | head -n 1 || true)"
    [ -n "$found" ] || { fail "the wizard unpacked no $1"; return; }
    cmp -s "$found" "$2" || fail "the wizard's $1 is not Kestrin's $(basename "$2")"
}
if page "Welcome to Kestrin $version Setup"; then
    same_picture modern-wizard.bmp "$build_dir/packaging/windows/welcome.bmp"
    same_picture modern-header.bmp "$build_dir/packaging/windows/header.bmp"
    click "Next >"
fi
if page "Install just for me"; then
    shows "Install for anyone using this computer"
    shows "Select whether you want to install Kestrin $version only for yourself or for all users of this computer."
    click "Install just for me"
    sleep 0.5
    click "Next >"
fi
if page "Setup will install Kestrin $version in the following folder."; then
    shows "$user_win"
    click "Install"
fi
if page "Completing Kestrin $version Setup"; then
    shows "Kestrin $version has been installed on your computer."
    click "Finish"
fi
# A wizard that went another way than the pages above is ended here.
[ "$wizard_lost" -eq 0 ] || /usr/lib/wine/wineserver -k 2>/dev/null || true
timeout 60 tail --pid="$wizard" -f /dev/null || fail "the wizard did not end"
timeout 120 /usr/lib/wine/wineserver -w || fail "the installer did not end"
if grep -qiE 'licen|I Agree' "$pages"; then fail "the wizard shows a license page"; fi
if grep -qi '\.invalid' "$pages"; then fail "the wizard links to an .invalid address"; fi
if grep -qi 'Nullsoft' "$pages"; then fail "the wizard shows NSIS's branding line"; fi
grep -qE "^Static.Kestrin $version ?\$" "$pages" || fail "the wizard's branding line does not name the version"
check_installed "the wizard's per-user install" "$user_dir" "$user_win" "$user_shortcut" HKCU
check_installed "per machine, after the wizard's per-user install" "$machine_dir" "$machine_win" "$machine_shortcut" HKLM

# ---- silently again, each kind over itself, chosen with a switch
for kind in AllUsers CurrentUser; do
    timeout 120 "$WINE" "$installer" /S /$kind </dev/null >>"$SCRATCH/install.log" 2>&1 ||
        fail "the silent install with /$kind failed"
    timeout 120 /usr/lib/wine/wineserver -w || fail "the installer did not end"
done
check_installed "per machine (/S /AllUsers)" "$machine_dir" "$machine_win" "$machine_shortcut" HKLM
check_installed "per user (/S /CurrentUser)" "$user_dir" "$user_win" "$user_shortcut" HKCU


# ---- the installed program starts and shows its login window
"$WINE" "$machine_dir/bin/kestrin.exe" </dev/null >"$SCRATCH/kestrin.log" 2>&1 &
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

# ---- each uninstaller removes its own installation only: the per-user one
# through its wizard (in place, so that it ends when it is done), the
# per-machine one silently
title="Kestrin $version Uninstall" wizard_lost=0
"$WINE" "$user_dir/Uninstall.exe" "_?=$user_win" </dev/null >"$SCRATCH/uninstall-wizard.log" 2>&1 &
wizard=$!
if page "Welcome to Kestrin $version Uninstall"; then
    same_picture modern-wizard.bmp "$build_dir/packaging/windows/welcome.bmp"
    click "Next >"
fi
if page "Remove Kestrin $version from your computer."; then
    shows "$user_win"
    click "Uninstall"
fi
if page "Completing Kestrin $version Uninstall"; then
    shows "Kestrin $version has been uninstalled from your computer."
    click "Finish"
fi
[ "$wizard_lost" -eq 0 ] || /usr/lib/wine/wineserver -k 2>/dev/null || true
timeout 60 tail --pid="$wizard" -f /dev/null || fail "the uninstaller's wizard did not end"
timeout 120 /usr/lib/wine/wineserver -w || fail "the uninstaller did not end"
rm -f "$user_dir/Uninstall.exe"  # run in place, the uninstaller cannot remove itself
rmdir "$user_dir" 2>/dev/null || true
check_removed "per user" "$user_dir" "$user_shortcut" HKCU
[ ! -e "$user_dir" ] || fail "the per-user folder is still there: $(ls -A "$user_dir")"
check_installed "per machine, after the per-user uninstall" "$machine_dir" "$machine_win" "$machine_shortcut" HKLM
uninstall "$machine_dir" "$machine_win"
check_removed "per machine" "$machine_dir" "$machine_shortcut" HKLM
[ ! -e "$machine_dir" ] || fail "the per-machine folder is still there: $(ls -A "$machine_dir")"
for root in HKLM HKCU; do
    if reg_query "$root\\Software\\lumetrica" | grep -q .; then fail "$root\\Software\\lumetrica is still there"; fi
done
after="$(cd "$data_folder" && sha256sum senha_app.dat contend.dat)"
[ "$before" = "$after" ] || fail "the user's data folder changed"
[ "$FAILURES" -eq 0 ] && echo "installed through the wizard and silently, per user and per machine, started and uninstalled; the data folder is as it was"
finish
