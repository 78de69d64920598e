#!/usr/bin/env bash
# Builds a Windows liblzma from one pinned version of Debian's xz-utils source
# package, carried in third_party/xz-utils: decoder only, static,
# single-threaded, -O2, with the mingw-w64 cross compiler. The product's build
# comes from scripts/setup.sh; the benchmark builds an older one the same way
# to compare decoders.
#
#   bash scripts/liblzma-mingw.sh VERSION DSC_SHA256 ORIG_SHA256 PREFIX
#
# VERSION is the Debian source version (third_party/xz-utils/xz-utils_VERSION.dsc),
# DSC_SHA256 the SHA-256 of that .dsc (which lists the checksums of Debian's
# patch tarball) and ORIG_SHA256 the SHA-256 of the upstream tarball, both
# checked before anything is unpacked. PREFIX/.version names what PREFIX
# holds: a different pin rebuilds, the same one does nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -ne 4 ]; then
    echo "usage: bash scripts/liblzma-mingw.sh VERSION DSC_SHA256 ORIG_SHA256 PREFIX" >&2
    exit 2
fi
version="$1" dsc_sha256="$2" orig_sha256="$3" prefix="$(realpath -m "$4")"
stamp="$version $dsc_sha256 $orig_sha256"
if [ -f "$prefix/lib/liblzma.a" ] && [ "$(cat "$prefix/.version" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

build="${VELLUMARY_BUILD_DIR:-$root/build}"
sources="$root/third_party/xz-utils"
upstream="${version%-*}"
upstream="${upstream#*:}"
dsc="$sources/xz-utils_${version#*:}.dsc"
orig="$sources/xz-utils_$upstream.orig.tar.xz"
echo "setup: building liblzma $version for Windows" >&2
for pinned in "$dsc $dsc_sha256" "$orig $orig_sha256"; do
    file="${pinned% *}" sha256="${pinned##* }"
    if [ ! -f "$file" ]; then
        echo "setup: $file is missing (third_party/README.md says where it comes from)" >&2
        exit 1
    fi
    if ! echo "$sha256  $file" | sha256sum --check --status; then
        echo "setup: $file does not have the pinned SHA-256 $sha256" >&2
        exit 1
    fi
done

work="$build/deps/xz-src-$version"
rm -rf "$work" "$prefix"
mkdir -p "$work"
# dpkg-source checks every file against the .dsc's checksums (the .dsc's own
# signature cannot be checked without Debian's developer keyring: its pinned
# hash stands in for it) and applies Debian's patches as Debian's own build
# does.
if ! dpkg-source -x "$dsc" "$work/src" >"$work/unpack.log" 2>&1; then
    cat "$work/unpack.log" >&2
    exit 1
fi
# -w: the sources are not ours to change, and a newer compiler's warnings
# about them (GCC 14 on the older release) would only hide the project's own.
(cd "$work/src" && ./configure -q \
    --host=x86_64-w64-mingw32 \
    --prefix="$prefix" \
    --disable-shared --enable-static \
    --disable-encoders --enable-decoders=lzma1,lzma2,x86 \
    --disable-threads --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib \
    CFLAGS="-O2 -w -ffile-prefix-map=$work/src=." >/dev/null \
 && make -s -j2 -C src/liblzma >/dev/null \
 && make -s -C src/liblzma install >/dev/null)
rm -rf "$work"
echo "$stamp" >"$prefix/.version"
