#!/usr/bin/env bash
# The caches of scripts/qt-windows.sh and scripts/libsodium-windows.sh, run
# with stub tools (dpkg-query, apt-get, cmake or configure and make) first on
# PATH and a cache folder of the test's own, so that nothing is fetched or
# built and the user's own cache is never touched:
#   - two runs at once: the second waits for the first, both print the same
#     prefix, which holds the whole install and its mark; one build only;
#   - a run on a complete cache builds nothing and prints the same prefix;
#   - a new Debian revision of the source package builds a new install
#     beside the old one, which stays as it was;
#   - the source is fetched for the host's version, with dpkg-source's
#     checks on (DPkg::Source-Options=-x) and apt's lists in the cache.
# Usage: windows_cache_test.sh ROOT qt|libsodium
set -euo pipefail
root="$(cd "$1" && pwd)" kind="$2"
source "$(dirname "$0")/../packaging/lib.sh"
need_tool flock util-linux
case "$kind" in
qt)
    script="$root/scripts/qt-windows.sh" package=qt6-base
    first_version="6.4.2+dfsg-10" next_version="6.4.2+dfsg-10+deb12u1"
    ;;
libsodium)
    script="$root/scripts/libsodium-windows.sh" package=libsodium
    first_version="1.0.18-1" next_version="1.0.18-1+deb12u1"
    ;;
*) echo "usage: $0 ROOT qt|libsodium" >&2; exit 2 ;;
esac
# Files the stub install writes, one at a time, so that a run that deletes or
# marks a prefix while another installs into it leaves fewer than these.
install_files=20

make_scratch
stubs="$SCRATCH/bin" log="$SCRATCH/log"
mkdir -p "$stubs" "$log" "$SCRATCH/home"

# ---- stub tools
cat >"$stubs/dpkg-query" <<'EOF'
#!/usr/bin/env bash
printf '%s' "$STUB_VERSION"
EOF
# apt-get: "update" does nothing; "source PACKAGE=VERSION" unpacks a tree
# that the stub build below can build: a CMake project (Qt) or a configure
# script (libsodium).
cat >"$stubs/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_LOG/apt-get"
for arg in "$@"; do [ "$arg" = update ] && exit 0; done
wanted="${*: -1}" package="${wanted%%=*}" version="${wanted#*=}"
src="$package-${version%-*}"
mkdir -p "$src"
echo 'project(stub)' >"$src/CMakeLists.txt"
cat >"$src/configure" <<'CONFIGURE'
#!/usr/bin/env bash
for arg in "$@"; do case "$arg" in --prefix=*) echo "${arg#--prefix=}" >prefix ;; esac; done
echo configure >>"$STUB_LOG/builds"
CONFIGURE
chmod +x "$src/configure"
EOF
# The install step of both stub builds: writes the files slowly, the ones the
# libsodium script looks for first. Where STUB_HOLD names a file, it holds
# after those two (at most 5 s) until that file says its run waits for
# another: so the second run surely starts while the first installs.
cat >"$stubs/stub-install" <<EOF
#!/usr/bin/env bash
prefix="\$1"
touch "\$STUB_LOG/install-started"
mkdir -p "\$prefix/lib" "\$prefix/include"
echo lib >"\$prefix/lib/libsodium.a"
echo header >"\$prefix/include/sodium.h"
if [ -n "\${STUB_HOLD:-}" ]; then
    for _ in \$(seq 50); do grep -q "waiting for it" "\$STUB_HOLD" 2>/dev/null && break; sleep 0.1; done
fi
for i in \$(seq 3 $install_files); do
    echo "\$i" >"\$prefix/lib/file\$i"
    sleep 0.05
done
EOF
cat >"$stubs/cmake" <<'EOF'
#!/usr/bin/env bash
case "$1" in
--build) [ -f "$2/build.ninja" ] || { echo "stub cmake: no build.ninja in $2" >&2; exit 1; }; sleep 1 ;;
--install) [ -f "$2/prefix" ] || exit 1; exec stub-install "$(cat "$2/prefix")" ;;
*)
    build="" prefix=""
    while [ $# -gt 0 ]; do
        case "$1" in
        -B) build="$2"; shift ;;
        -DCMAKE_INSTALL_PREFIX=*) prefix="${1#*=}" ;;
        esac
        shift
    done
    mkdir -p "$build" && echo "$prefix" >"$build/prefix" && touch "$build/build.ninja"
    echo configure >>"$STUB_LOG/builds"
    ;;
esac
EOF
cat >"$stubs/make" <<'EOF'
#!/usr/bin/env bash
src=""
[ "$1" = -C ] && { src="$2"; shift 2; }
[ -f "$src/prefix" ] || { echo "stub make: not configured" >&2; exit 1; }
if [ "${1:-}" = install ]; then exec stub-install "$(cat "$src/prefix")"; fi
sleep 1
EOF
chmod +x "$stubs"/*

# The cache folder the scripts choose by default, under a home of the test's own.
cache="$SCRATCH/home/.cache/kestrin"
export PATH="$stubs:$PATH" HOME="$SCRATCH/home" STUB_LOG="$log"
unset XDG_CACHE_HOME KESTRIN_QT_CACHE

run=0
start_run() {  # start_run VERSION [HOLD]: runs the script in the background
    run=$((run + 1))
    STUB_VERSION="$1" STUB_HOLD="${2:-}" timeout 120 bash "$script" >"$SCRATCH/out.$run" 2>"$SCRATCH/err.$run" &
    eval "pid_$run=$!"
}
end_run() {  # end_run N: waits for run N; it must succeed
    local pid_var="pid_$1"
    if ! wait "${!pid_var}"; then
        fail "run $1 failed:"
        cat "$SCRATCH/err.$1" >&2
    fi
}
prefix_of() { tail -n 1 "$SCRATCH/out.$1"; }
builds() { [ -f "$log/builds" ] && wc -l <"$log/builds" || echo 0; }
check_install() {  # check_install PREFIX VERSION
    local prefix="$1" name="${2//[^A-Za-z0-9.+~-]/_}"
    [ -n "$prefix" ] || { fail "no prefix printed for $2"; return; }
    case "$prefix" in
    "$cache"/*"$name"-mingw-static-*) ;;
    *) fail "the prefix $prefix is not in $cache or is not named after $2" ;;
    esac
    [ -f "$prefix/.complete" ] || fail "$prefix has no mark .complete"
    local count
    count="$(find "$prefix" -type f ! -name .complete | wc -l)"
    [ "$count" -eq "$install_files" ] || fail "$prefix holds $count of the $install_files installed files"
}

# ---- two runs at once: the second starts while the first installs
start_run "$first_version" "$SCRATCH/err.2"
for _ in $(seq 300); do
    [ -f "$log/install-started" ] && break
    kill -0 "$pid_1" 2>/dev/null || break
    sleep 0.1
done
[ -f "$log/install-started" ] || fail "the first run never reached its install"
start_run "$first_version"
end_run 1
end_run 2
first_prefix="$(prefix_of 1)"
check_install "$first_prefix" "$first_version"
[ "$(prefix_of 2)" = "$first_prefix" ] || fail "the second run printed $(prefix_of 2), not $first_prefix"
grep -q "waiting for it" "$SCRATCH/err.2" || fail "the second run did not wait for the first"
[ "$(builds)" -eq 1 ] || fail "two runs at once built $(builds) times, not once"
[ -z "$(find "$cache" -mindepth 1 -maxdepth 1 -name 'work-*')" ] || fail "a work folder is left in $cache"

fetch="$(grep ' source ' "$log/apt-get" || true)"
[ "$(grep -c . <<<"$fetch")" -eq 1 ] || fail "the source was fetched other than once: $fetch"
grep -q -- "$package=$first_version\$" <<<"$fetch" || fail "not the host's version fetched: $fetch"
grep -q -- "-o DPkg::Source-Options=-x " <<<"$fetch" || fail "dpkg-source's checks are off: $fetch"
grep -q -- "-o Dir::State::Lists=$cache/" <<<"$fetch" || fail "apt's lists are not kept in the cache: $fetch"

# ---- a complete cache is used as it is
start_run "$first_version"
end_run 3
[ "$(prefix_of 3)" = "$first_prefix" ] || fail "a run on the complete cache printed $(prefix_of 3)"
grep -q "cache used" "$SCRATCH/err.3" || fail "a run on the complete cache did not say it used it"
[ "$(builds)" -eq 1 ] || fail "a run on the complete cache built again"

# ---- a new Debian revision builds a new install beside the old one
start_run "$next_version"
end_run 4
next_prefix="$(prefix_of 4)"
[ "$next_prefix" != "$first_prefix" ] || fail "the new revision $next_version reused the build of $first_version"
check_install "$next_prefix" "$next_version"
[ "$(builds)" -eq 2 ] || fail "the new revision was not built ($(builds) builds in all)"
check_install "$first_prefix" "$first_version"

[ "$FAILURES" -eq 0 ] && echo "$(basename "$script"): runs at once take turns; a new Debian revision builds anew"
finish
