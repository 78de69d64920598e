#!/usr/bin/env bash
# A maintainer's package folder, built with scripts/make-bootstrapper.sh and
# changed between builds: every change (a byte, a file added, renamed or
# removed, the order file) repacks, and the result holds the change and
# verifies; a build with nothing changed repacks nothing. The build trees
# stay in WORK_DIR/build between runs, so only the first run builds from
# scratch.
# Usage: rebuild_test.sh SOURCE_DIR INSTALLER.exe WORK_DIR
source "$(dirname "$0")/../common.sh"
source_dir="$1" installer="$2" work="$3"
rm -rf "$work/package" "$work/out" "$work/order.txt" "$work"/*.log
mkdir -p "$work/package/docs" "$work/out"

cp "$installer" "$work/package/Vellumary-Installer.exe"
printf 'first notes\n' >"$work/package/docs/notes.txt"
head -c 200000 /dev/urandom >"$work/package/data.bin"
printf 'Vellumary-Installer.exe\ndata.bin\ndocs/notes.txt\n' >"$work/order.txt"

# Builds from inside WORK_DIR with relative paths, as a maintainer would.
# $1 names the step; the log shows whether the package was packed again.
build() {
    (cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --package package --order order.txt \
        --output out/Setup.exe --build-dir build --jobs 2) >"$work/$1.log" 2>&1 \
        || { cat "$work/$1.log"; fail "$1: the build failed"; return 1; }
}
packed() { grep -q "Packing $work/package" "$work/$1.log"; }
pack_tool="$work/build/host/tools/pack/vellumary-pack"
field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$work/out/Setup.exe.package.json" "$1"; }

build first
packed first || fail "first: nothing was packed"
first_stream="$(field 'd["stream"]["sha256"]')"

build unchanged
! packed unchanged || fail "unchanged: packed again with nothing changed"

# One byte, same size, modification time put back: only the content differs.
stamp="$(stat -c %y "$work/package/docs/notes.txt")"
printf 'fIrst notes\n' >"$work/package/docs/notes.txt"
touch -d "$stamp" "$work/package/docs/notes.txt"
build byte
packed byte || fail "byte: not packed again"
[ "$(field 'd["stream"]["sha256"]')" != "$first_stream" ] || fail "byte: the embedded stream did not change"
"$pack_tool" verify "$work/out/Setup.exe" >/dev/null || fail "byte: verify fails"
wine "$work/out/Setup.exe" --verify-package >"$work/wine.out" 2>"$work/wine.err" </dev/null \
    || fail "byte: --verify-package fails: $(cat "$work/wine.err")"

printf 'new\n' >"$work/package/docs/added.txt"
printf 'docs/added.txt\n' >>"$work/order.txt"
build added
packed added || fail "added: not packed again"
[ "$(field '[e["path"] for e in d["entries"]][-1]')" = "docs/added.txt" ] || fail "added: the entry is missing"

mv "$work/package/docs/added.txt" "$work/package/docs/renamed.txt"
sed -i 's|docs/added.txt|docs/renamed.txt|' "$work/order.txt"
build renamed
[ "$(field '"docs/renamed.txt" in [e["path"] for e in d["entries"]] and "docs/added.txt" not in [e["path"] for e in d["entries"]]')" = True ] \
    || fail "renamed: the entry was not renamed"

rm "$work/package/docs/renamed.txt"
sed -i '/docs\/renamed.txt/d' "$work/order.txt"
build removed
[ "$(field 'len(d["entries"])')" = 3 ] || fail "removed: the entry is still there"

printf 'data.bin\nVellumary-Installer.exe\ndocs/notes.txt\n' >"$work/order.txt"
build reordered
[ "$(field 'd["entries"][0]["path"]')" = data.bin ] || fail "reordered: the order file was not followed"

build unchanged-again
! packed unchanged-again || fail "unchanged-again: packed again with nothing changed"
"$pack_tool" inspect --json "$work/out/Setup.exe" | cmp -s - "$work/out/Setup.exe.package.json" \
    || fail "the record beside the output differs from inspect --json"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "every change repacked, nothing else did"
