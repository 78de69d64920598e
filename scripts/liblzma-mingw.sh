#!/usr/bin/env bash
# Builds a Windows liblzma from one pinned version of Debian's xz-utils source
# package: decoder only, static, single-threaded, -O2, with the mingw-w64
# cross compiler. The product's build comes from scripts/setup.sh; the
# benchmark builds an older one the same way to compare decoders.
#
#   bash scripts/liblzma-mingw.sh VERSION ORIG_SHA256 PREFIX
#
# VERSION is the Debian source version (apt-get source xz-utils=VERSION),
# ORIG_SHA256 the SHA-256 of its upstream tarball, checked before anything is
# unpacked. The downloaded files stay in build/deps/sources, so a rebuild does
# not fetch them again. PREFIX/.version names what PREFIX holds: a different
# pin rebuilds, the same one does nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -ne 3 ]; then
    echo "usage: bash scripts/liblzma-mingw.sh VERSION ORIG_SHA256 PREFIX" >&2
    exit 2
fi
version="$1" orig_sha256="$2" prefix="$(realpath -m "$3")"
stamp="$version $orig_sha256"
if [ -f "$prefix/lib/liblzma.a" ] && [ "$(cat "$prefix/.version" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

build="${VELLUMARY_BUILD_DIR:-$root/build}"
sources="$build/deps/sources/xz-utils_$version"
upstream="${version%-*}"
upstream="${upstream#*:}"
orig="$sources/xz-utils_$upstream.orig.tar.xz"
echo "setup: building liblzma $version for Windows" >&2
if [ ! -f "$orig" ] || ! echo "$orig_sha256  $orig" | sha256sum --check --status; then
    rm -rf "$sources"
    mkdir -p "$sources"
    # Download only: dpkg-source unpacks below, after the tarball is checked.
    if ! (cd "$sources" && apt-get source --download-only -qq "xz-utils=$version" >/dev/null 2>&1); then
        echo "setup: apt-get source could not fetch xz-utils=$version (is its deb-src entry configured?)" >&2
        exit 1
    fi
fi
if ! echo "$orig_sha256  $orig" | sha256sum --check --status; then
    echo "setup: $orig does not have the pinned SHA-256 $orig_sha256" >&2
    exit 1
fi

work="$build/deps/xz-src-$version"
rm -rf "$work" "$prefix"
mkdir -p "$work"
# dpkg-source checks every file against the .dsc's checksums (the .dsc's own
# signature cannot be checked without Debian's developer keyring: the pinned
# tarball's hash stands in for it) and applies Debian's patches as Debian's
# own build does.
if ! dpkg-source -x "$sources/xz-utils_${version#*:}.dsc" "$work/src" >"$work/unpack.log" 2>&1; then
    cat "$work/unpack.log" >&2
    exit 1
fi
(cd "$work/src" && ./configure -q \
    --host=x86_64-w64-mingw32 \
    --prefix="$prefix" \
    --disable-shared --enable-static \
    --disable-encoders --enable-decoders=lzma1,lzma2,x86 \
    --disable-threads --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib \
    CFLAGS="-O2 -ffile-prefix-map=$work/src=." >/dev/null \
 && make -s -j2 -C src/liblzma >/dev/null \
 && make -s -C src/liblzma install >/dev/null)
rm -rf "$work"
echo "$stamp" >"$prefix/.version"
