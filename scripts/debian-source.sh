# Fetches a Debian source package through apt with lists of its own, for the
# Windows builds of scripts/qt-windows.sh and scripts/libsodium-windows.sh.
# Sourced; defines:
#   fetch_debian_source WORK PACKAGE VERSION
# which unpacks PACKAGE=VERSION under WORK/src and prints the unpacked folder.
# apt checks every file it downloads (the .dsc and the tarballs) against the
# hashes of the archive's signed Sources index; dpkg-source then unpacks with
# its own checks on, so each tarball is checked once more against the
# checksums the .dsc lists. (The .dsc's own signature is not required: the
# signed index already vouches for it.) apt's list of where to find the
# source, and its index files, live in WORK, so the machine's own sources stay
# as they are. Failures print why on standard error and return 1.

fetch_debian_source() {
    local work="$1" package="$2" version="$3"
    mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/src"

    # deb-src entries for the archives and suites the machine already uses.
    local sources="$work/apt/sources.list.d/kestrin-src.list" file
    : >"$sources"
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\(\[[^]]*\]\)[[:space:]]\+\)\?\(.*debian.*\)$/deb-src \2 \3/p' "$file" >>"$sources"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # deb822 stanzas: keep those that offer binary packages, as source ones.
        awk -v RS= -v ORS='\n\n' '/(^|\n)Types:[^\n]*deb([ \n]|$)/ && /debian/ {
            gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file" \
            >>"$work/apt/sources.list.d/kestrin-src.sources"
    done
    [ -s "$sources" ] || rm -f "$sources"
    [ -n "$(ls "$work/apt/sources.list.d")" ] || { echo "no Debian archive in the machine's apt sources" >&2; return 1; }

    # DPkg::Source-Options: apt's default adds --no-check; without it
    # dpkg-source checks the tarballs against the .dsc.
    local options=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$work/apt/sources.list.d"
        -o Dir::State::Lists="$work/apt/lists" -o APT::Get::Only-Source=true -o DPkg::Source-Options=-x)
    apt-get "${options[@]}" update -qq >&2 || { echo "apt could not read the source lists" >&2; return 1; }
    (cd "$work/src" && apt-get "${options[@]}" source -qq "$package=$version" >&2) ||
        { echo "the source of $package $version could not be fetched, checked and unpacked" >&2; return 1; }
    local src
    src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)"
    [ -n "$src" ] || { echo "the unpacked source of $package is not where it should be" >&2; return 1; }
    printf '%s\n' "$src"
}
