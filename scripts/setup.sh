#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine and
# builds the Windows liblzma once into the build tree. Safe to run again: each
# step checks whether its result is already there.
# --build-only: only what building needs (scripts/make-bootstrapper.sh):
# no Wine, no test tools, no Wine prefix.
set -euo pipefail

build_only=0
case "${1:-}" in
    "") ;;
    --build-only) build_only=1 ;;
    *) echo "usage: bash scripts/setup.sh [--build-only]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELLUMARY_BUILD_DIR:-$root/build}"
deps="$build/deps"

packages=(
    cmake make g++ pkg-config python3
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    googletest
    liblzma-dev xz-utils libssl-dev
    nlohmann-json3-dev
    dpkg-dev
)
if [ "$build_only" -eq 0 ]; then
    packages+=(
        wine wine64
        python3-pefile
        xvfb xdotool imagemagick fonts-dejavu-core
        osslsigncode openssl
        nsis
        clang-16 libclang-rt-16-dev
        clang-format
    )
fi

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# A deb-src twin of every configured Debian archive, so that `apt-get source`
# finds the xz-utils sources in the same snapshot as the binaries.
src_list=/etc/apt/sources.list.d/vellumary-deb-src.sources
need_update=0
if [ ! -f "$src_list" ]; then
    tmp="$(mktemp)"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case "$f" in */vellumary-*) continue ;; esac
        awk 'BEGIN{RS=""; ORS="\n\n"} /Types:[^\n]*deb/ && /URIs:[^\n]*debian/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
    done
    sudo_if_needed install -m 0644 "$tmp" "$src_list"
    rm -f "$tmp"
    need_update=1
fi
if [ -f /etc/apt/sources.list ] && ! [ -s "$src_list" ]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
        | sudo_if_needed tee /etc/apt/sources.list.d/vellumary-deb-src.list >/dev/null
    need_update=1
fi

# The Windows liblzma is built from the current stable release's xz-utils
# sources, which the same archive serves beside Debian 12's: a deb-src entry
# for trixie on the configured Debian mirror. Sources only, so no binary
# package of the machine can come from trixie.
trixie_list=/etc/apt/sources.list.d/vellumary-deb-src-trixie.sources
if [ ! -s "$trixie_list" ]; then
    mirror=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case "$f" in */vellumary-*) continue ;; esac
        mirror="$(awk 'BEGIN{RS=""} /Types:[^\n]*deb/ && match($0, /URIs:[ \t]*[^ \t\n]*\/debian\/?(\n|$)/) {
                     u = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", u); sub(/\n$/, "", u); print u; exit }' "$f")"
        [ -n "$mirror" ] && break
    done
    if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
        mirror="$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\/.*\/debian\/?$/) { print $i; exit } }' \
                  /etc/apt/sources.list)"
    fi
    if [ -z "$mirror" ]; then
        echo "setup: no Debian archive mirror configured in /etc/apt; cannot fetch the xz-utils sources" >&2
        exit 1
    fi
    printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$mirror" | sudo_if_needed tee "$trixie_list" >/dev/null
    need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" -eq 1 ]; then
    sudo_if_needed apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# liblzma for Windows: decoder only, static, single-threaded, cached under the
# build tree. From Debian 13's xz-utils source package: its decoder is about a
# third faster than Debian 12's 5.4.1 on the shipped stream (the benchmark's
# report measures both). Pinned: a newer revision may be listed before its
# files reach the mirror, and the tarball's hash is checked.
lzma_version=5.8.1-1+deb13u1
lzma_orig_sha256=0b54f79df85912504de0b14aec7971e3f964491af1812d83447005807513cd9e
bash "$root/scripts/liblzma-mingw.sh" "$lzma_version" "$lzma_orig_sha256" "$deps/liblzma-mingw"

if [ "$build_only" -eq 1 ]; then
    echo "setup: ready to build"
    exit 0
fi

# A Wine prefix of the project's own, initialised once.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "setup: initialising the Wine prefix"
    mkdir -p "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
fi
echo "setup: ready"
