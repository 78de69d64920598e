#!/usr/bin/env bash
# The Windows liblzma's pin (scripts/liblzma-mingw.sh reading a checksum file
# of third_party/): the repository's two pins hold for the sources it carries;
# sources that differ from their pin are refused on every run, the cached build
# left as it is; the same pin builds once, a moved pin builds again. Stand-ins
# for dpkg-source and make record each build instead of compiling.
# Usage: liblzma_pin_test.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/../../common.sh"
source_dir="$1" work="$2"
fresh "$work"
script="$source_dir/scripts/liblzma-mingw.sh"

mkdir -p "$work/bin"
# dpkg-source -x DSC DEST: a source tree whose configure keeps its --prefix.
cat >"$work/bin/dpkg-source" <<'STAND_IN'
#!/bin/sh
echo "dpkg-source $2" >>"$BUILDS"
mkdir -p "$3"
printf '#!/bin/sh\nfor a; do case "$a" in --prefix=*) echo "${a#--prefix=}" >.prefix ;; esac; done\n' >"$3/configure"
chmod +x "$3/configure"
STAND_IN
# make ... install: the library where configure was told to put it.
cat >"$work/bin/make" <<'STAND_IN'
#!/bin/sh
case " $* " in *" install "*) mkdir -p "$(cat .prefix)/lib" && touch "$(cat .prefix)/lib/liblzma.a" ;; esac
STAND_IN
chmod +x "$work/bin/dpkg-source" "$work/bin/make"
export BUILDS="$work/builds"

# Runs the script on pin $1 into prefix $2; its status in $status, and the
# builds it made (one line each) in $built.
build() {
    rm -f "$BUILDS"
    status=0
    PATH="$work/bin:$PATH" VELLUMARY_BUILD_DIR="$work/build" bash "$script" "$1" "$2" >"$work/out" 2>&1 || status=$?
    built="$(cat "$BUILDS" 2>/dev/null || true)"
}

# The repository's pins against the sources it carries: each builds from its
# own .dsc.
for pin in liblzma.sha256 liblzma-previous.sha256; do
    build "$source_dir/third_party/$pin" "$work/repository-$pin"
    [ "$status" -eq 0 ] && [ -f "$work/repository-$pin/lib/liblzma.a" ] \
        || fail "$pin: exit $status: $(cat "$work/out")"
    dsc="$(grep -o 'xz-utils/[^ ]*\.dsc$' "$source_dir/third_party/$pin")"
    [ "$built" = "dpkg-source $source_dir/third_party/$dsc" ] || fail "$pin: built from: $built"
done

# A pin of sources of the test's own.
sources="$work/third_party"
mkdir -p "$sources/xz-utils"
printf 'a dsc\n' >"$sources/xz-utils/xz-utils_9.9-1.dsc"
printf 'a tarball\n' >"$sources/xz-utils/xz-utils_9.9.orig.tar.xz"
pin_them() {
    (cd "$sources" && printf '# a comment line\n' && sha256sum xz-utils/xz-utils_9.9-1.dsc xz-utils/xz-utils_9.9.orig.tar.xz) \
        >"$sources/liblzma.sha256"
}
pin_them
prefix="$work/prefix"

build "$sources/liblzma.sha256" "$prefix"
[ "$status" -eq 0 ] && [ "$built" = "dpkg-source $sources/xz-utils/xz-utils_9.9-1.dsc" ] \
    && [ -f "$prefix/lib/liblzma.a" ] || fail "first run: exit $status, built: $built: $(cat "$work/out")"
build "$sources/liblzma.sha256" "$prefix"
[ "$status" -eq 0 ] && [ -z "$built" ] || fail "second run, same pin: exit $status, built: $built"

# Sources that differ from the pin, or are missing: refused before anything
# is unpacked or removed, however current the cached build is.
for change in "changed tarball" "missing dsc"; do
    cp -a "$sources" "$work/saved"
    case "$change" in
        "changed tarball") printf 'x' >>"$sources/xz-utils/xz-utils_9.9.orig.tar.xz" ;;
        "missing dsc") rm "$sources/xz-utils/xz-utils_9.9-1.dsc" ;;
    esac
    build "$sources/liblzma.sha256" "$prefix"
    [ "$status" -eq 1 ] && [ -z "$built" ] && [ -f "$prefix/lib/liblzma.a" ] \
        || fail "$change: exit $status, built: $built, cached build kept: $([ -f "$prefix/lib/liblzma.a" ] && echo yes || echo no)"
    rm -rf "$sources" && mv "$work/saved" "$sources"
done

# A moved pin builds again.
printf 'another tarball\n' >"$sources/xz-utils/xz-utils_9.9.orig.tar.xz"
pin_them
build "$sources/liblzma.sha256" "$prefix"
[ "$status" -eq 0 ] && [ -n "$built" ] || fail "moved pin: exit $status, built: $built"

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "the pins hold for the carried sources; a differing source is refused on every run; a pin builds once"
