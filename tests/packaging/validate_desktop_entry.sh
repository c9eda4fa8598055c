#!/usr/bin/env bash
# The desktop entry follows the freedesktop desktop-entry standard: no errors and no
# warnings from desktop-file-validate (hints are allowed).
# Usage: validate_desktop_entry.sh FILE.desktop
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_tool desktop-file-validate desktop-file-utils

status=0
output="$(desktop-file-validate "$1" 2>&1)" || status=$?
[ -n "$output" ] && echo "$output"
[ "$status" -eq 0 ] || fail "desktop-file-validate exited with $status"
if grep -Eq ': (error|warning):' <<<"$output"; then
    fail "desktop-file-validate reported errors or warnings"
fi
finish
