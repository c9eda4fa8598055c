#!/usr/bin/env bash
# Renders the PNG icons and button glyphs in resources/ from their SVG
# sources with rsvg-convert. The PNGs are kept in the repository, so a build
# needs no SVG renderer; run this after changing an SVG and commit both.
#
#   tools/render_icons.sh           write the PNGs next to their sources
#   tools/render_icons.sh --check   render into a scratch folder and compare
#                                   with the PNGs in the repository; exits 1
#                                   when one is missing or out of date, and
#                                   77 when a needed tool is missing
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RES="$ROOT/resources"

CHECK=0
case "${1:-}" in
    "") ;;
    --check) CHECK=1 ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

need() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "skipped: $1 not found${2:+ ($2)}" >&2
        exit 77
    fi
}
need rsvg-convert "package librsvg2-bin"
if [ "$CHECK" -eq 1 ]; then
    need compare "package imagemagick"
fi

OUT="$RES"
if [ "$CHECK" -eq 1 ]; then
    OUT="$(mktemp -d)"
    trap 'rm -rf "$OUT"' EXIT
    mkdir -p "$OUT/icons" "$OUT/glyphs"
fi

# render SVG SIZE PNG (paths relative to resources/)
RENDERED=()
render() {
    local svg="$1" size="$2" png="$3"
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$OUT/$png" "$RES/$svg"
    RENDERED+=("$png")
}

# Application icon. The smallest sizes have their own drawings on the pixel
# grid; the larger ones scale the main drawing.
render icons/kestrin-16.svg 16 icons/kestrin-16.png
render icons/kestrin-32.svg 32 icons/kestrin-32.png
for size in 48 64 128 256; do
    render icons/kestrin.svg "$size" "icons/kestrin-$size.png"
done

# Window icon of both windows.
render icons/window.svg 64 icons/window.png

# Button glyphs, each at the size its button shows.
render glyphs/check.svg 24 glyphs/check.png
render glyphs/zoom_in.svg 24 glyphs/zoom_in.png
render glyphs/zoom_out.svg 24 glyphs/zoom_out.png
render glyphs/search.svg 24 glyphs/search.png
render glyphs/save.svg 32 glyphs/save.png
render glyphs/exit.svg 32 glyphs/exit.png
render glyphs/restore.svg 32 glyphs/restore.png
render glyphs/password.svg 32 glyphs/password.png
render glyphs/backup.svg 48 glyphs/backup.png

if [ "$CHECK" -eq 0 ]; then
    printf 'rendered %s\n' "${RENDERED[@]}"
    exit 0
fi

# Another librsvg version may shade edge pixels a little differently, so the
# comparison allows a small root-mean-square difference; a changed drawing
# goes far beyond it.
stale=0
for png in "${RENDERED[@]}"; do
    if [ ! -f "$RES/$png" ]; then
        echo "missing: resources/$png" >&2
        stale=1
        continue
    fi
    # compare prints "absolute (normalised)" on stderr and exits 1 when the
    # images differ at all, 2 when it cannot compare them (other size).
    set +e
    metric="$(compare -metric RMSE "$RES/$png" "$OUT/$png" null: 2>&1)"
    status=$?
    set -e
    if [ "$status" -gt 1 ]; then
        echo "out of date: resources/$png ($metric)" >&2
        stale=1
        continue
    fi
    normalised="$(sed -n 's/.*(\([0-9.e+-]*\)).*/\1/p' <<<"$metric")"
    if ! awk -v d="$normalised" 'BEGIN { exit !(d != "" && d + 0 <= 0.01) }'; then
        echo "out of date: resources/$png (RMSE $metric)" >&2
        stale=1
    fi
done
if [ "$stale" -ne 0 ]; then
    echo "run tools/render_icons.sh and commit the PNGs" >&2
    exit 1
fi
echo "all ${#RENDERED[@]} PNGs match their SVG sources"
