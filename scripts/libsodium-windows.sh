#!/usr/bin/env bash
# Builds libsodium for Windows (a static library, MinGW-w64) from Debian's own
# libsodium source package, the same version as the host's libsodium-dev, and
# installs it into a cache folder outside the clone, beside Qt for Windows
# (scripts/qt-windows.sh). A complete cache is reused as it is. Prints the
# prefix as its last line:
#   scripts/libsodium-windows.sh
#   KESTRIN_QT_CACHE=DIR scripts/libsodium-windows.sh
# The source comes through apt, checked as scripts/debian-source.sh says,
# with apt's lists kept in the cache folder. One run at a time works on a
# cache folder; a second waits for the first, then uses what it built.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/debian-source.sh"

VERSION="$(dpkg-query -W -f='${Version}' libsodium-dev)"   # e.g. 1.0.18-1+deb12u1
VERSION_NAME="$(printf '%s' "$VERSION" | tr -c 'A-Za-z0-9.+~-' '_')"
CACHE="${KESTRIN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrin}"

mkdir -p "$CACHE"
exec 9>"$CACHE/.libsodium-windows.lock"
if ! flock -n 9; then
    echo "libsodium for Windows: another build holds $CACHE; waiting for it" >&2
    flock 9
fi

HOST=x86_64-w64-mingw32
# The tool chain's compiler, and its flag for AVX code on Windows' 16-byte
# aligned stacks (see cmake/mingw-w64.cmake): libsodium has AVX2 and AVX-512
# Argon2 kernels.
CONFIGURE_OPTIONS=(
    --host="$HOST" --disable-shared --enable-static --disable-dependency-tracking
    CC="$HOST-gcc-posix" CFLAGS="-O2 -Wa,-muse-unaligned-vector-move"
)
RECIPE=1
DIGEST="$({ echo "$RECIPE"; printf '%s\n' "${CONFIGURE_OPTIONS[@]}"; } | sha256sum | cut -c1-10)"
PREFIX="$CACHE/libsodium-$VERSION_NAME-mingw-static-$DIGEST"

if [ -f "$PREFIX/.complete" ]; then
    echo "libsodium for Windows: cache used ($PREFIX)" >&2
    echo "$PREFIX"
    exit 0
fi

fail() {
    echo "libsodium for Windows: $*" >&2
    exit 1
}

started=$SECONDS
WORK="$CACHE/work-libsodium-$VERSION_NAME-$DIGEST"
# A prefix without its mark is what a stopped install left: never used. The
# build is small, so a stopped one starts again from the source.
rm -rf "$PREFIX" "$WORK"
echo "libsodium for Windows: fetching the source of libsodium $VERSION" >&2
SRC="$(fetch_debian_source "$WORK" libsodium "$VERSION")" || fail "no source to build"
# Debian's tarball is the upstream tree without its generated configure
# script; Debian's build makes it with autoreconf, and so does this one.
if [ ! -x "$SRC/configure" ]; then
    for tool in autoreconf automake libtoolize; do
        command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages autoconf, automake, libtool)"
    done
    (cd "$SRC" && autoreconf -fi) >"$WORK/autoreconf.log" 2>&1 ||
        { tail -n 40 "$WORK/autoreconf.log" >&2; fail "autoreconf failed (log: $WORK/autoreconf.log)"; }
fi

echo "libsodium for Windows: configuring and building" >&2
(cd "$SRC" && ./configure --prefix="$PREFIX" "${CONFIGURE_OPTIONS[@]}") >"$WORK/configure.log" 2>&1 ||
    { tail -n 40 "$WORK/configure.log" >&2; fail "configure failed (log: $WORK/configure.log)"; }
make -C "$SRC" -j"$(nproc)" >"$WORK/build.log" 2>&1 ||
    { tail -n 40 "$WORK/build.log" >&2; fail "build failed (log: $WORK/build.log)"; }
make -C "$SRC" install >"$WORK/install.log" 2>&1 || fail "install failed (log: $WORK/install.log)"
[ -f "$PREFIX/lib/libsodium.a" ] && [ -f "$PREFIX/include/sodium.h" ] || fail "the install lacks libsodium.a or sodium.h"

# Only a whole install is marked, and only a marked prefix is used.
touch "$PREFIX/.complete"
rm -rf "$WORK"
echo "libsodium for Windows: built in $((SECONDS - started)) s, into $PREFIX" >&2
echo "$PREFIX"
