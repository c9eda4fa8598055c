#!/usr/bin/env bash
# Builds Qt for Windows (static, MinGW-w64) from Debian's own qt6-base source
# package, the same version as the host's Qt tools, and installs it into a
# cache folder outside the clone. A cache that is complete is reused as it is,
# so only the first run on a machine pays for the build. Prints the prefix as
# its last line:
#   scripts/qt-windows.sh            # fetch, build and install, or reuse
#   KESTRIN_QT_CACHE=DIR scripts/qt-windows.sh
# The source comes through apt, checked as scripts/debian-source.sh says,
# with apt's lists kept in the cache folder.
# One run at a time works on a cache folder: a second run (another clone, or
# ./test beside a build by hand) waits for the first, then uses what it built.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/debian-source.sh"

QT_VERSION="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"   # e.g. 6.4.2+dfsg-10
QT_UPSTREAM="${QT_VERSION%%[+-]*}"
# The whole Debian version names the cache: a new revision (a security update)
# builds a new Qt. Characters a folder name should not hold become '_'.
QT_VERSION_NAME="$(printf '%s' "$QT_VERSION" | tr -c 'A-Za-z0-9.+~-' '_')"
CACHE="${KESTRIN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrin}"

mkdir -p "$CACHE"
exec 9>"$CACHE/.qt-windows.lock"
if ! flock -n 9; then
    echo "Qt for Windows: another build holds $CACHE; waiting for it" >&2
    flock 9
fi

# Every feature Kestrin does not need is off: less to build, and the system
# libraries of the host (not there for Windows) are replaced by Qt's bundled
# copies. Tablet support needs wintab.h, which Debian's tarball leaves out;
# with OpenGL off, the dynamic OpenGL loader must be off too. Qt 6.4 builds
# its DirectWrite 3 font database only with Direct2D, yet the Windows platform
# plugin links it whenever DirectWrite 3 is on: with Direct2D off it is off
# too (the plugin then uses the system's font database, its default anyway).
QT_FEATURES=(
    opengl dynamicgl tabletevent dbus sql network printsupport icu vulkan
    xml concurrent direct2d direct2d1_1 directwrite3
    system_zlib system_pcre2 system_freetype system_harfbuzz system_libpng system_libjpeg
)
QT_OPTIONS=(
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
)
for feature in "${QT_FEATURES[@]}"; do QT_OPTIONS+=("-DFEATURE_$feature=OFF"); done

# The folder's name carries the version and a digest of the options and of
# the tool-chain file, so a change to either builds a new cache beside the old
# one. RECIPE names any other change that must not reuse an older cache.
RECIPE=1
# (The tool-chain file's path is left out: the cache serves every clone.)
DIGEST="$({ echo "$RECIPE"; printf '%s\n' "${QT_OPTIONS[@]}"; cat "$ROOT/cmake/mingw-w64.cmake"; } |
    sha256sum | cut -c1-10)"
QT_OPTIONS+=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake")
PREFIX="$CACHE/qt-$QT_VERSION_NAME-mingw-static-$DIGEST"

if [ -f "$PREFIX/.complete" ]; then
    echo "Qt for Windows: cache used ($PREFIX)" >&2
    echo "$PREFIX"
    exit 0
fi

fail() {
    echo "Qt for Windows: $*" >&2
    exit 1
}

started=$SECONDS
WORK="$CACHE/work-$QT_VERSION_NAME-$DIGEST"
# A prefix without its mark is what a stopped install left: never used. A
# build folder whose configure finished is carried on from where it stopped
# (a killed session, say): ninja redoes only what is missing.
rm -rf "$PREFIX"
if [ -f "$WORK/configured" ] && [ -f "$WORK/build/build.ninja" ]; then
    echo "Qt for Windows: carrying on with the build in $WORK" >&2
else
    rm -rf "$WORK"
    echo "Qt for Windows: fetching the source of qt6-base $QT_VERSION" >&2
    SRC="$(fetch_debian_source "$WORK" qt6-base "$QT_VERSION")" || fail "no source to build"
    [ -f "$SRC/CMakeLists.txt" ] || fail "the unpacked source is not where it should be"

    echo "Qt for Windows: configuring" >&2
    cmake -S "$SRC" -B "$WORK/build" -G Ninja -DCMAKE_INSTALL_PREFIX="$PREFIX" "${QT_OPTIONS[@]}" \
        >"$WORK/configure.log" 2>&1 || { tail -n 40 "$WORK/configure.log" >&2; fail "configure failed (log: $WORK/configure.log)"; }
    touch "$WORK/configured"
fi
echo "Qt for Windows: building (about 40 minutes on two idle cores)" >&2
cmake --build "$WORK/build" --parallel "$(nproc)" >>"$WORK/build.log" 2>&1 ||
    { tail -n 40 "$WORK/build.log" >&2; fail "build failed (log: $WORK/build.log)"; }
cmake --install "$WORK/build" >"$WORK/install.log" 2>&1 || fail "install failed (log: $WORK/install.log)"

# Only a whole install is marked, and only a marked prefix is used.
touch "$PREFIX/.complete"
rm -rf "$WORK"
echo "Qt for Windows: built in $((SECONDS - started)) s, into $PREFIX" >&2
echo "$PREFIX"
