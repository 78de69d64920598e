#!/usr/bin/env bash
# Builds the bootstrapper again from a fresh copy of the sources in another
# folder and compares it byte for byte with the main build: no timestamp or
# build path may reach the image; nor may the package folder's path, which
# moves without a compile.
# Usage: reproducible_test.sh SOURCE_DIR MAIN_BUILD_EXE PACK_TOOL LZMA_PREFIX WORK_DIR
source "$(dirname "$0")/../common.sh"
source_dir="$1" reference="$2" pack_tool="$3" lzma_prefix="$4" work="$5"
fresh "$work"
mkdir -p "$work/elsewhere/src"
# The committed files and the ones not yet committed, as a clean tree has them.
(cd "$source_dir" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$work/elsewhere/src")
# The copy's own Windows preset, with the main build's tool and liblzma.
cmake -S "$work/elsewhere/src" --preset windows -B "$work/elsewhere/out" \
    -DVELLUMARY_PACK_TOOL="$pack_tool" -DVELLUMARY_LZMA_PREFIX="$lzma_prefix" >/dev/null
cmake --build "$work/elsewhere/out" --target vellumary-setup -j "$(nproc)" >/dev/null
cmp "$reference" "$work/elsewhere/out/vellumary-setup.exe" || fail "the two builds differ"

# The same package folder and order file at two other paths, given to the
# same tree in turn as a maintainer's build gives them: the second is served
# by what the first compiled and linked as it is (no compiler invocation, no
# link, nothing packed), and both images keep the main build's bytes. (The
# second is named with a quote and spaces, which the packing step must
# carry whole.)
package_at() {
    mkdir -p "$(dirname "$1")"
    cp -a "$work/elsewhere/out/demo-package" "$1"
    cp -a "$work/elsewhere/src/demo/package.order" "$1.order"
    cmake -S "$work/elsewhere/src" --preset windows -B "$work/elsewhere/out" \
        -DVELLUMARY_PACK_TOOL="$pack_tool" -DVELLUMARY_LZMA_PREFIX="$lzma_prefix" \
        -DVELLUMARY_PACKAGE_DIR="$1" -DVELLUMARY_PACKAGE_ORDER="$1.order" >/dev/null
    cmake --build "$work/elsewhere/out" --target vellumary-setup -j "$(nproc)" >"$work/$2.log"
    cmp "$reference" "$work/elsewhere/out/vellumary-setup.exe" || fail "$2: the image differs"
}
package_at "$work/first/package" first
package_at "$work/moved/it's a package" moved
steps="$(grep -E '^\[ *[0-9]+%\] (Building [A-Z]+ object|Linking) |Packing ' "$work/moved.log" || true)"
[ -z "$steps" ] || fail "moved: compiled, linked or packed again: $steps"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "identical: $(sha256sum "$reference" | cut -d' ' -f1)"
rm -rf "$work"
