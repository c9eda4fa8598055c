#!/usr/bin/env bash
# Shared set-up of ./run and ./test, sourced by both: the Debian packages each
# needs, their install, and the configure-and-build step.
#
#   RUN_PACKAGES   what building and running the program (the target
#                  kestrin in build/) needs, and no more: ./run installs these.
#   TEST_PACKAGES  what the tests, the benchmark, the sanitizer and fuzz builds
#                  and the Windows stage need beside them: ./test installs both
#                  sets.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

RUN_PACKAGES=(
    cmake ninja-build g++
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-dejavu-core
    libxxhash-dev libsodium-dev
)
TEST_PACKAGES=(
    pkg-config python3 clang-format-14
    libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libbotan-2-dev
    libargon2-dev libgcrypt20-dev
    clang-14 libclang-rt-14-dev
    xvfb xdotool x11-utils xauth xclip dbus-daemon
    librsvg2-bin imagemagick desktop-file-utils appstream dpkg-dev file
    g++-mingw-w64-x86-64-posix wine64 googletest libgcrypt-mingw-w64-dev nsis
    autoconf automake libtool
)

# install_missing_packages PACKAGE...
install_missing_packages() {
    local missing=()
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure BUILD_DIR [extra cmake arguments...]
# Configures a new build folder (Release) with the arguments given; an
# existing one again only where a -DNAME=VALUE given differs from its cache,
# so that a folder that ./run made without tests gets them when ./test asks.
configure() {
    local dir="$1"; shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
        return
    fi
    local arg name value line stale=0
    for arg in "$@"; do
        [[ "$arg" =~ ^-D([^=:]+)(:[A-Z]+)?=(.*)$ ]] || continue
        name="${BASH_REMATCH[1]}" value="${BASH_REMATCH[3]}"
        line="$(grep -m 1 "^${name}:" "$dir/CMakeCache.txt" || true)"
        [ "${line#*=}" = "$value" ] && [ -n "$line" ] || stale=1
    done
    if [ "$stale" -eq 1 ]; then
        cmake -S "$ROOT" -B "$dir" "$@"
    fi
}

# configure_and_build BUILD_DIR [extra cmake arguments...]
configure_and_build() {
    local dir="$1"; shift
    configure "$dir" "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}
