# Helpers shared by the packaging tests (sourced, not run).
# Exit code 77 tells ctest that a test was skipped (SKIP_RETURN_CODE).

SKIP=77
FAILURES=0

skip() {
    echo "skipped: $*"
    exit "$SKIP"
}

need_tool() {  # need_tool TOOL PACKAGE
    command -v "$1" >/dev/null 2>&1 || skip "$1 not found (Debian package $2)"
}

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

finish() {
    if [ "$FAILURES" -ne 0 ]; then
        echo "$FAILURES check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# A scratch folder under the test's working folder, removed on exit.
make_scratch() {
    SCRATCH="$(mktemp -d "${PWD}/scratch.XXXXXX")"
    trap 'rm -rf "$SCRATCH"' EXIT
}

# png_size FILE: prints "WIDTHxHEIGHT" from the PNG header.
png_size() {
    local signature
    signature="$(od -An -tx1 -N8 "$1" | tr -d ' \n')"
    if [ "$signature" != "89504e470d0a1a0a" ]; then
        echo "not-a-png"
        return
    fi
    local w h
    w="$(od -An -tu1 -j16 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')"
    h="$(od -An -tu1 -j20 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')"
    echo "${w}x${h}"
}

# check_desktop_tree ROOT APP_ID SIZES...: the files that make Kestrin a
# desktop application, under an installation root (ROOT/bin, ROOT/share).
check_desktop_tree() {
    local root="$1" app_id="$2"
    shift 2
    local file

    file="$root/bin/kestrin"
    if [ ! -f "$file" ] || [ ! -x "$file" ]; then
        fail "$file missing or not executable"
    elif [ "$(od -An -c -N4 "$file" | tr -d ' ')" != '177ELF' ]; then
        fail "$file is not an ELF program"
    fi

    file="$root/share/applications/$app_id.desktop"
    if [ ! -f "$file" ]; then
        fail "$file missing"
    else
        grep -qx "Name=Kestrin" "$file" || fail "$file: no Name=Kestrin"
        grep -qx "Exec=kestrin" "$file" || fail "$file: Exec is not the installed program"
        grep -qx "Icon=$app_id" "$file" || fail "$file: Icon is not $app_id"
    fi

    file="$root/share/metainfo/$app_id.metainfo.xml"
    if [ ! -f "$file" ]; then
        fail "$file missing"
    else
        grep -q "<id>$app_id</id>" "$file" || fail "$file: id is not $app_id"
        grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$file" ||
            fail "$file: does not launch $app_id.desktop"
    fi

    local size
    for size in "$@"; do
        file="$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
        if [ ! -f "$file" ]; then
            fail "$file missing"
        elif [ "$(png_size "$file")" != "${size}x${size}" ]; then
            fail "$file is $(png_size "$file"), not ${size}x${size}"
        fi
    done
    file="$root/share/icons/hicolor/scalable/apps/$app_id.svg"
    if [ ! -f "$file" ]; then
        fail "$file missing"
    elif ! grep -q "<svg" "$file"; then
        fail "$file is not an SVG drawing"
    fi
}
