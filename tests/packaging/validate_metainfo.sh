#!/usr/bin/env bash
# The AppStream metainfo is valid (appstreamcli fails on errors and
# warnings), and its release is the program's version.
# Usage: validate_metainfo.sh FILE.metainfo.xml VERSION
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need_tool appstreamcli appstream

appstreamcli validate --no-net "$1" || fail "appstreamcli validate failed"
grep -q "<release version=\"$2\"" "$1" || fail "no release $2 in $1"
finish
