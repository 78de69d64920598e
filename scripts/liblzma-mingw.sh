#!/usr/bin/env bash
# Builds a Windows liblzma from one pinned version of Debian's xz-utils source
# package, carried in third_party/xz-utils: decoder only, static,
# single-threaded, -O2, with the mingw-w64 cross compiler. The product's build
# comes from scripts/setup.sh; the benchmark builds an older one the same way
# to compare decoders.
#
#   bash scripts/liblzma-mingw.sh PIN PREFIX
#
# PIN is a checksum file (third_party/liblzma.sha256, say) as sha256sum -c
# reads it, its paths taken from its own folder: the version's .dsc (which
# lists the checksums of Debian's patch tarball) and its upstream tarball.
# Every file it names is checked on every run, before anything is unpacked or
# found up to date. PREFIX/.version names the pin PREFIX was built from: a
# different pin rebuilds, the same one does nothing more.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -ne 2 ]; then
    echo "usage: bash scripts/liblzma-mingw.sh PIN PREFIX" >&2
    exit 2
fi
pin="$(realpath -m "$1")" prefix="$(realpath -m "$2")"
pinned_in="$(dirname "$pin")"
if [ ! -f "$pin" ]; then
    echo "setup: $pin: no such pin file" >&2
    exit 1
fi

dsc="" dsc_sha256="" orig="" orig_sha256=""
while read -r sha256 file; do
    case "$file" in
        *.dsc) dsc="$pinned_in/$file" dsc_sha256="$sha256" ;;
        *.orig.tar.*) orig="$pinned_in/$file" orig_sha256="$sha256" ;;
    esac
done < <(grep -v '^#' "$pin")
if [ -z "$dsc" ] || [ -z "$orig" ]; then
    echo "setup: $pin names no .dsc or no upstream tarball" >&2
    exit 1
fi
if ! (cd "$pinned_in" && sha256sum --check --strict --quiet -- "$(basename "$pin")") >&2; then
    echo "setup: the sources named in $pin do not have its SHA-256 (third_party/README.md says where they come from)" >&2
    exit 1
fi
version="$(basename "$dsc" .dsc)"
version="${version#xz-utils_}"
stamp="$version $dsc_sha256 $orig_sha256"
if [ -f "$prefix/lib/liblzma.a" ] && [ "$(cat "$prefix/.version" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

build="${VELLUMARY_BUILD_DIR:-$root/build}"
echo "setup: building liblzma $version for Windows" >&2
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
