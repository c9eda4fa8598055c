#!/usr/bin/env bash
# The files each system writes are the same bytes, and each build reads the
# other's: the Linux and the Windows build (under Wine) of
# kestrin_sample_files write the master password file, the content file and
# a backup for the same non-ASCII inputs, and a protected pair, whose
# decoded password check and text are compared instead of its bytes.
#   tests/windows/same_bytes.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
LINUX="$1/tests/kestrin_sample_files"
WINDOWS="$2/tests/kestrin_sample_files.exe"
WINE="${KESTRIN_WINE:-/usr/lib/wine/wine64}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"

"$LINUX" write "$work/linux"
WINEDEBUG=-all "$WINE" "$WINDOWS" write "Z:$work/windows"
for file in senha_app.dat contend.dat backup.dat; do
    cmp "$work/linux/$file" "$work/windows/$file"
    echo "same bytes: $file ($(stat -c %s "$work/linux/$file") bytes)"
done
"$LINUX" check "$work/windows"
WINEDEBUG=-all "$WINE" "$WINDOWS" check "Z:$work/linux"
echo "Each build reads the other's files, the protected ones included (their bytes differ by design: salt and nonces)."
