#!/usr/bin/env bash
# Compiles every user-interface source (app/, ui/, login/, editor/) for Windows
# with the MinGW-w64 compiler against Qt's headers, syntax only: Qt's Windows
# libraries are not installable here, so nothing is linked. POSIX headers are
# poisoned first, so a POSIX call or header in those folders fails the check.
# The windows' layouts (login/*.ui, editor/*.ui) are compiled by uic into a
# scratch folder first, as the build does, so the sources find their ui_*.h.
#   tests/windows/ui_syntax_check.sh BUILD_DIR   (BUILD_DIR: a configured
#   Linux build, for its generated kestrin_config.h)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${1:?usage: $0 BUILD_DIR}"
CXX="${KESTRIN_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
QT_INCLUDE="$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)"
UIC="${KESTRIN_UIC:-$(qtpaths6 --query QT_HOST_LIBEXECS 2>/dev/null || echo /usr/lib/qt6/libexec)/uic}"

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
POISON="$SCRATCH/poison"
LAYOUTS="$SCRATCH/layouts"

for layout in "$ROOT"/login/*.ui "$ROOT"/editor/*.ui; do
    [ -e "$layout" ] || continue
    folder="$(basename "$(dirname "$layout")")"
    mkdir -p "$LAYOUTS/$folder"
    "$UIC" -o "$LAYOUTS/$folder/ui_$(basename "$layout" .ui).h" "$layout"
done

for header in unistd.h fcntl.h pwd.h dirent.h dlfcn.h poll.h termios.h \
    sys/mman.h sys/stat.h sys/wait.h sys/resource.h sys/random.h sys/prctl.h sys/file.h \
    sys/socket.h sys/ioctl.h sys/uio.h; do
    mkdir -p "$POISON/$(dirname "$header")"
    echo "#error \"POSIX header <$header> in user-interface code: use the platform interface\"" >"$POISON/$header"
done

flags=(-std=c++20 -fsyntax-only -Wall -Wextra -DUNICODE -D_UNICODE -DQT_NO_DEBUG
       -I"$POISON" -I"$ROOT" -I"$LAYOUTS" -I"$BUILD/generated")
for module in "" QtCore QtGui QtWidgets; do flags+=(-isystem "$QT_INCLUDE/$module"); done

count=0
failed=0
for source in "$ROOT"/app/*.cpp "$ROOT"/ui/*.cpp "$ROOT"/login/*.cpp "$ROOT"/editor/*.cpp; do
    count=$((count + 1))
    if ! "$CXX" "${flags[@]}" "$source"; then
        echo "FAILED for Windows: ${source#$ROOT/}" >&2
        failed=$((failed + 1))
    fi
done
echo "User-interface sources compiled for Windows (syntax only): $count, failed: $failed"
[ "$failed" -eq 0 ]
