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
    dpkg-dev
)
if [ "$build_only" -eq 0 ]; then
    packages+=(
        wine wine64
        python3-pefile
        xvfb xdotool imagemagick fonts-dejavu-core
        osslsigncode openssl
        nsis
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
        [ "$f" = "$src_list" ] && continue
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

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" -eq 1 ]; then
    sudo_if_needed apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# liblzma for Windows: decoder only, static, single-threaded, from Debian's
# own xz-utils sources, cached under the build tree.
lzma_prefix="$deps/liblzma-mingw"
if [ ! -f "$lzma_prefix/lib/liblzma.a" ]; then
    echo "setup: building liblzma for Windows"
    work="$deps/xz-src"
    rm -rf "$work" "$lzma_prefix"
    mkdir -p "$work"
    (cd "$work" && apt-get source -qq xz-utils >/dev/null 2>&1)
    mv "$(ls -d "$work"/xz-utils-*/ | head -n1)" "$work/src"
    (cd "$work/src" && ./configure -q \
        --host=x86_64-w64-mingw32 \
        --prefix="$lzma_prefix" \
        --disable-shared --enable-static \
        --disable-encoders --enable-decoders=lzma1,lzma2,x86 \
        --disable-threads --disable-xz --disable-xzdec --disable-lzmadec \
        --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
        CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib \
        CFLAGS="-O2 -ffile-prefix-map=$work/src=." >/dev/null \
     && make -s -j"$(nproc)" -C src/liblzma >/dev/null \
     && make -s -C src/liblzma install >/dev/null)
    rm -rf "$work"
fi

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
