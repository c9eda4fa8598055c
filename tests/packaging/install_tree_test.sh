#!/usr/bin/env bash
# cmake --install into a scratch prefix lays out the program, its desktop
# entry, its metainfo and its icons. Installs what is built; builds nothing.
# Usage: install_tree_test.sh BUILD_DIR APP_ID ICON_SIZES...
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build_dir="$1" app_id="$2"
shift 2
need_tool cmake cmake
[ -x "$build_dir/app/kestrin" ] || fail "kestrin is not built in $build_dir"
[ "$FAILURES" -eq 0 ] || finish

make_scratch
prefix="$SCRATCH/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$SCRATCH/install.log" 2>&1 || {
    cat "$SCRATCH/install.log" >&2
    fail "cmake --install failed"
    finish
}

check_desktop_tree "$prefix" "$app_id" "$@"

# Nothing but these belongs to the installation (no test programs, static
# libraries or headers).
unexpected="$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -Ev \
    "^(bin/kestrin|share/applications/$app_id\.desktop|share/metainfo/$app_id\.metainfo\.xml|share/icons/hicolor/([0-9]+x[0-9]+/apps/$app_id\.png|scalable/apps/$app_id\.svg))$" || true)"
[ -z "$unexpected" ] || fail "unexpected files installed:"$'\n'"$unexpected"

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$prefix/share/applications/$app_id.desktop" ||
        fail "installed desktop entry does not validate"
fi
finish
