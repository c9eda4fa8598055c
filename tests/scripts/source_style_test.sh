#!/usr/bin/env bash
# Checks that every C++ source of the tree (*.cpp, *.h; build folders left
# out) is formatted as .clang-format says: clang-format's dry run fails on the
# first difference and names each file that differs. Ends with 77 (skipped)
# where clang-format-14 is missing.
set -euo pipefail
root="$1"
command -v clang-format-14 >/dev/null || { echo "clang-format-14 not installed"; exit 77; }
mapfile -d '' sources < <(find "$root" \( -name '.git' -o -path "$root/build*" \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
[ ${#sources[@]} -gt 0 ] || { echo "no sources under $root"; exit 1; }
if ! clang-format-14 --dry-run -Werror --style=file "${sources[@]}"; then
    echo "Not formatted as .clang-format says (clang-format-14 -i FILE formats one)." >&2
    exit 1
fi
echo "${#sources[@]} sources formatted as .clang-format says"
