#!/usr/bin/env bash
# cpack -G DEB, run in a scratch folder on what is built, gives a package
# named kestrin at the program's version whose dependencies were computed
# (Qt among them) and whose files unpack to a desktop application under /usr.
# Usage: deb_package_test.sh BUILD_DIR VERSION APP_ID ICON_SIZES...
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir="$1" version="$2" app_id="$3"
shift 3
need_tool cpack cmake
need_tool dpkg-deb dpkg
need_tool dpkg-shlibdeps dpkg-dev
[ -f "$build_dir/CPackConfig.cmake" ] || fail "$build_dir has no CPackConfig.cmake"
[ -x "$build_dir/app/kestrin" ] || fail "kestrin is not built in $build_dir"
[ "$FAILURES" -eq 0 ] || finish

make_scratch
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$SCRATCH/out" \
    >"$SCRATCH/cpack.log" 2>&1 || {
    cat "$SCRATCH/cpack.log" >&2
    fail "cpack -G DEB failed"
    finish
}
debs=("$SCRATCH"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "expected one .deb, found: ${debs[*]}"
    finish
fi
deb="${debs[0]}"
echo "built $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = "kestrin" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(basename "$deb")" = "kestrin_${version}_$(field Architecture).deb" ] ||
    fail "file name $(basename "$deb")"
depends="$(field Depends)"
echo "Depends: $depends"
grep -Eq '(^|[ ,])libqt6widgets6([ ,(]|$)' <<<"$depends" || fail "Depends lacks libqt6widgets6"
grep -Eq '(^|[ ,])libc6([ ,(]|$)' <<<"$depends" || fail "Depends lacks libc6"
grep -q "lumetrica" <<<"$(field Maintainer)" || fail "Maintainer is '$(field Maintainer)'"

root="$SCRATCH/root"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
check_desktop_tree "$root/usr" "$app_id" "$@"
finish
