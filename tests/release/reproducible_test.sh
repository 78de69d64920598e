#!/usr/bin/env bash
# Builds the bootstrapper again from a fresh copy of the sources in another
# folder and compares it byte for byte with the main build: no timestamp or
# build path may reach the image.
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
if cmp "$reference" "$work/elsewhere/out/vellumary-setup.exe"; then
    echo "identical: $(sha256sum "$reference" | cut -d' ' -f1)"
    rm -rf "$work"
else
    echo "the two builds differ"; exit 1
fi
