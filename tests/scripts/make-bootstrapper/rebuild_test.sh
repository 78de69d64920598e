#!/usr/bin/env bash
# A maintainer's package folder, built with scripts/make-bootstrapper.sh and
# changed between builds: every change of content (a byte, a file added,
# renamed or removed, the order file) repacks, and the result holds the
# change and verifies; a build with nothing changed, or only times changed,
# repacks nothing. Along the way: what lands beside the output, a refused
# package or output's exit code and closing line, the line while another
# build holds the build folder, and an interrupted placing finished. The
# build trees stay in WORK_DIR/build between runs, so only the first run
# builds from scratch (and the try-bootstrapper test builds nothing after it).
# Usage: rebuild_test.sh SOURCE_DIR INSTALLER.exe WORK_DIR
source "$(dirname "$0")/../../common.sh"
source_dir="$1" installer="$2" work="$3"
rm -rf "$work/package" "$work/other-package" "$work/moved-package" "$work/second-package" "$work/refused" "$work/raced" "$work/out" \
    "$work/order.txt" "$work/moved-order.txt" "$work"/*.log "$work/held"
mkdir -p "$work/package/docs"
# Releases are refused inside the checkout's build/, where WORK_DIR lies: out
# leads to a folder outside it.
outside="$(mktemp -d)"
trap 'rm -rf "$outside"' EXIT
ln -s "$outside" "$work/out"

cp "$installer" "$work/package/Vellumary-Installer.exe"
printf 'first notes\n' >"$work/package/docs/notes.txt"
head -c 200000 /dev/urandom >"$work/package/data.bin"
printf 'Vellumary-Installer.exe\ndata.bin\ndocs/notes.txt\n' >"$work/order.txt"

# Builds from inside WORK_DIR with relative paths, as a maintainer would.
# $1 names the step; $2 and $3, when given, are the package folder and the
# order file. The log shows whether the package was packed again.
build() {
    (cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --package "${2:-package}" \
        --order "${3:-order.txt}" --output out/Setup.exe --build-dir build --jobs 2) >"$work/$1.log" 2>&1 \
        || { cat "$work/$1.log"; fail "$1: the build failed"; return 1; }
}
packed() { grep -q "Packing $work/${2:-package}" "$work/$1.log"; }
# The compiler's invocations in a build's log, one line each, as the build
# tool announces them (and the links).
compiled() { grep -E '^\[ *[0-9]+%\] Building [A-Z]+ object ' "$work/$1.log" || true; }
linked() { grep -cE '^\[ *[0-9]+%\] Linking ' "$work/$1.log" || true; }
pack_tool="$work/build/host/tools/pack/vellumary-pack"
field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$work/out/Setup.exe.package.json" "$1"; }

build first
packed first || fail "first: nothing was packed"
first_stream="$(field 'd["stream"]["sha256"]')"

# Beside the output: its record and its debug file, which the image's debug
# link names by CRC-32; the summary says what was written.
[ -f "$work/out/Setup.exe.debug" ] || fail "first: no debug file beside the output"
x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/debuglink.bin" "$work/out/Setup.exe" "$work/scratch.exe"
python3 - "$work/debuglink.bin" "$work/out/Setup.exe.debug" <<'PY' || fail "first: the debug file is not the one the image links to"
import struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[:link.index(b"\0")]
at = (len(name) + 4) & ~3
crc = struct.unpack("<I", link[at:at + 4])[0]
assert name == b"vellumary-setup.exe.debug", name
assert crc == zlib.crc32(open(sys.argv[2], "rb").read()), "CRC-32 differs"
PY
grep -q "^make-bootstrapper: wrote $work/out/Setup.exe, $(stat -c %s "$work/out/Setup.exe" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') bytes" \
    "$work/first.log" || fail "first: the summary does not name the output and its size"
grep -q "^  installs      3 files, " "$work/first.log" || fail "first: the summary does not give the installed files"
grep -q "^  compressed    .*:1 " "$work/first.log" || fail "first: the summary gives no ratio"

# The summary's command from anywhere is pasted into bash as it is printed,
# also when the output's path holds a space: bash must split it into the
# script, the command and the output whole. (bash itself stands in for the
# script, which would build a tool of its own in the checkout; the words are
# then run by the tool this build made.)
mkdir -p "$work/out/a release"
(cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --package package --order order.txt \
    --output "out/a release/Setup.exe" --build-dir build --jobs 2) >"$work/spaced.log" 2>&1 \
    || { cat "$work/spaced.log"; fail "spaced: the build to an output path with a space failed"; }
pasted="$(sed -n 's/^  from anywhere   //p' "$work/spaced.log")"
# shellcheck disable=SC2317  # the stand-in is called by the eval
(bash() { printf '%s\n' "$@"; }; eval "$pasted") >"$work/pasted-words.txt" 2>&1 || true
printf '%s\n' "$source_dir/scripts/vellumary-pack" inspect "$work/out/a release/Setup.exe" >"$work/pasted-wanted.txt"
mapfile -t pasted_words <"$work/pasted-words.txt"
cmp -s "$work/pasted-words.txt" "$work/pasted-wanted.txt" \
    && "$pack_tool" "${pasted_words[@]:1}" | grep -qx "package id    $(field 'd["package_id"]')" \
    || { cat "$work/spaced.log" "$work/pasted-words.txt"; fail "spaced: the summary's command is not bash's as printed: $pasted"; }
rm -rf "$work/out/a release"

build unchanged
! packed unchanged || fail "unchanged: packed again with nothing changed"

# Times and inodes are not content: a touch and a fresh copy pack nothing.
find "$work/package" "$work/order.txt" -exec touch -d '+1 hour' {} +
build touched
! packed touched || fail "touched: packed again with only times changed"
cp -a "$work/package" "$work/package-copy" && rm -rf "$work/package" && mv "$work/package-copy" "$work/package"
build copied
! packed copied || fail "copied: packed again after a fresh copy of the same files"

# Another build holding the build folder: this one says it waits, then builds.
# The lock is held until the build says it waits (or two minutes pass), so
# the check does not depend on how long the build takes to reach the lock.
flock "$work/build/.lock" sh -c "touch '$work/held'; while [ -e '$work/held' ]; do sleep 0.1; done" &
holder=$!
while [ ! -e "$work/held" ]; do sleep 0.1; done
build waited &
builder=$!
for _ in $(seq 1200); do
    ! grep -q "waiting for another build in $work/build" "$work/waited.log" 2>/dev/null || break
    sleep 0.1
done
rm -f "$work/held"
wait "$holder"
wait "$builder" || fail "waited: the build failed"  # (its count was the background shell's)
grep -q "waiting for another build in $work/build" "$work/waited.log" || fail "waited: no line while waiting"

# Refused packages and outputs: exit 1, not 2, the tool's refusal naming the
# file passed on as it said it, and quoted by the closing line, with which of
# the tool's checks refused; nothing of the bootstrapper is built, and the
# previous output stays. What a folder holds, whether the package path is a folder at all,
# and what is at the output are for the tool to judge: a folder holding only
# a link is refused for the link.
# The last two lines of a failure, log $2: the tool's refusal as it said it,
# naming $3, then the closing line quoting it and saying which step ($4)
# refused. $1 names the case.
check_closing_line() {
    local above last
    above="$(tail -n2 "$2" | head -n1)" last="$(tail -n1 "$2")"
    case "$above" in
        "vellumary-pack: "*"$3"*) ;;
        *) fail "$1: the tool's line does not name $3: $above" ;;
    esac
    case "$last" in
        "make-bootstrapper: failed: ${above#vellumary-pack: } ("*"$4"*")") ;;
        *) fail "$1: the closing line does not quote the tool's ($above) and name the step ($4): $last" ;;
    esac
}
mkdir -p "$work/refused" "$work/out/a-folder.exe"
cp -a "$work/package" "$work/refused/device"
printf 'device\n' >"$work/refused/device/docs/CON.txt"
{ cat "$work/order.txt"; printf 'docs/CON.txt\n'; } >"$work/refused/device.order"
mkdir -p "$work/refused/no-file/only-a-folder" "$work/refused/only-a-link"
ln -s ../../package/docs/notes.txt "$work/refused/only-a-link/notes.txt"
ln -s ../package "$work/refused/linked-package"
before="$(sha256sum <"$work/out/Setup.exe")"
by_check="vellumary-pack check"
by_place_release="vellumary-pack place-release --check-only"
# name | package folder | order file | output | what the closing line says refused | the path both lines name
refusals=(
    "a device name|refused/device|refused/device.order|out/Setup.exe|$by_check|docs/CON.txt"
    "no file|refused/no-file||out/Setup.exe|$by_check|$work/refused/no-file"
    "only a link|refused/only-a-link||out/Setup.exe|$by_check|notes.txt"
    "package missing|refused/nowhere||out/Setup.exe|$by_check|$work/refused/nowhere"
    "package is a link|refused/linked-package||out/Setup.exe|$by_check|$work/refused/linked-package"
    "package is a file|order.txt||out/Setup.exe|$by_check|$work/order.txt"
    "order file missing|package|refused/no-order.txt|out/Setup.exe|$by_check|$work/refused/no-order.txt"
    "output is a folder|package|order.txt|out/a-folder.exe|$by_place_release|$work/out/a-folder.exe"
    "output's folder is a file|package|order.txt|out/Setup.exe/Setup.exe|$by_place_release|$work/out/Setup.exe"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r name package order output want_last want_path <<<"$row"
    order_option=()
    [ -z "$order" ] || order_option=(--order "$order")
    status=0
    (cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --package "$package" "${order_option[@]}" \
        --output "$output" --build-dir build --jobs 2) >"$work/refused.log" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "refused, $name: exit $status, not 1"
    check_closing_line "refused, $name" "$work/refused.log" "$want_path" "$want_last"
    [ "$(sha256sum <"$work/out/Setup.exe")" = "$before" ] || fail "refused, $name: the previous output changed"
    ! grep -q "building the bootstrapper in" "$work/refused.log" \
        || fail "refused, $name: only after the bootstrapper's build began"
done
rm -r "$work/refused" "$work/out/a-folder.exe"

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

cp "$work/out/Setup.exe" "$work/previous.exe"
printf 'new\n' >"$work/package/docs/added.txt"
printf 'docs/added.txt\n' >>"$work/order.txt"
# A warning of the folder is given once, by the check before the build, and
# not again by the packing in the build.
mkdir "$work/package/no-file-here"
build added
packed added || fail "added: not packed again"
[ "$(grep -c '"no-file-here": ' "$work/added.log")" = 1 ] \
    || fail "added: the empty folder's warning is not given exactly once: $(grep '"no-file-here": ' "$work/added.log")"
rmdir "$work/package/no-file-here"
[ "$(field '[e["path"] for e in d["entries"]][-1]')" = "docs/added.txt" ] || fail "added: the entry is missing"
# What changed since the previous release, image against image and against
# the new record; the image and its own record are the same package.
status=0
"$pack_tool" diff "$work/previous.exe" "$work/out/Setup.exe" >"$work/diff.txt" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q '^added    "docs/added.txt"  4 bytes, ' "$work/diff.txt" \
    && grep -q "^0 changed\|1 added, 0 removed, 0 changed" "$work/diff.txt" \
    || { cat "$work/diff.txt"; fail "added: diff against the previous image (exit $status)"; }
# (Both exit 1, for "they differ".)
"$pack_tool" diff --json "$work/previous.exe" "$work/out/Setup.exe.package.json" >"$work/diff-record.json" || true
"$pack_tool" diff --json "$work/previous.exe" "$work/out/Setup.exe" >"$work/diff-image.json" || true
sed "s|$work/out/Setup.exe\"|$work/out/Setup.exe.package.json\"|" "$work/diff-image.json" | cmp -s - "$work/diff-record.json" \
    || fail "added: diff against the record differs from diff against the image"
"$pack_tool" diff "$work/out/Setup.exe" "$work/out/Setup.exe.package.json" >/dev/null \
    || fail "added: the image and its record are not the same package to diff"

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
[ -z "$(compiled unchanged-again)" ] && [ "$(linked unchanged-again)" = 0 ] \
    || fail "unchanged-again: compiled or linked with nothing changed: $(compiled unchanged-again)"

# The bootstrapper is compiled once for the build folder. The same folder
# and order file at other paths (a CI workspace that moves) pack, compile
# and link nothing and give the same bytes; another folder compiles only its
# package's two files (and links its library and the image), and the way
# back to the first folder repacks it alone.
cp "$work/out/Setup.exe" "$work/before-move.exe"
cp -a "$work/package" "$work/moved-package"
cp -a "$work/order.txt" "$work/moved-order.txt"
build moved moved-package moved-order.txt
! packed moved moved-package || fail "moved: packed again for the same content at another path"
[ -z "$(compiled moved)" ] && [ "$(linked moved)" = 0 ] \
    || fail "moved: compiled or linked for a moved folder: $(compiled moved)"
cmp -s "$work/before-move.exe" "$work/out/Setup.exe" || fail "moved: the image differs from the one built at the first path"
cp -a "$work/package" "$work/second-package"
printf 'second notes\n' >"$work/second-package/docs/notes.txt"
for step in second:second-package back:package; do
    build "${step%%:*}" "${step#*:}"
    packed "${step%%:*}" "${step#*:}" || fail "${step%%:*}: not packed for another content"
    [ "$(compiled "${step%%:*}" | grep -cv 'embedded_package\.')" = 0 ] \
        && [ "$(compiled "${step%%:*}" | wc -l)" -eq 2 ] && [ "$(linked "${step%%:*}")" = 2 ] \
        || fail "${step%%:*}: compiled more than the package's files: $(compiled "${step%%:*}")"
done
cmp -s "$work/before-move.exe" "$work/out/Setup.exe" || fail "back: the first folder's image differs from before"
"$pack_tool" inspect --json "$work/out/Setup.exe" | cmp -s - "$work/out/Setup.exe.package.json" \
    || fail "the record beside the output differs from inspect --json"

# The output as the tool places it: a FIFO there is refused before the
# bootstrapper's build; a placing stopped after its marker (a staged file
# still waiting) makes verify refuse the release, and the next build finishes
# it and leaves the set and nothing else beside it.
mkfifo "$work/out/pipe.exe"
status=0
(cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --package package --order order.txt \
    --output out/pipe.exe --build-dir build --jobs 2) >"$work/fifo.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 1 ] && [ -p "$work/out/pipe.exe" ] && ! grep -q "building the bootstrapper in" "$work/fifo.log" \
    || { cat "$work/fifo.log"; fail "fifo: not refused before the build (exit $status)"; }
rm "$work/out/pipe.exe"
cp "$work/out/Setup.exe.debug" "$work/out/Setup.exe.debug.vellumary-new"
printf 'stopped\n' >"$work/out/Setup.exe.vellumary-incomplete"
! "$pack_tool" verify "$work/out/Setup.exe" >/dev/null 2>&1 || fail "interrupted: verify passed an unfinished placing"
build finished
[ "$(cd "$work/out" && ls -A | tr '\n' ' ')" = "Setup.exe Setup.exe.debug Setup.exe.package.json " ] \
    || fail "interrupted: beside the release: $(ls -A "$work/out")"
"$pack_tool" verify "$work/out/Setup.exe" >/dev/null || fail "interrupted: the finished release does not verify"

# A signed release at the output: refused before the bootstrapper's build,
# naming it and the option, and left as it was; replaced with the option,
# saying that its signature went.
python3 - "$work/out/Setup.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
data += b"\0" * (-len(data) % 8)
blob = b"a PKCS#7 signature stands here\0\0"
certificate = struct.pack("<IHH", 8 + len(blob), 0x0200, 2) + blob
directory = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 112 + 4 * 8  # PE32+, the fifth entry
struct.pack_into("<II", data, directory, len(data), len(certificate))
open(sys.argv[1], "wb").write(data + certificate)
PY
signed="$(sha256sum <"$work/out/Setup.exe")"
status=0
(cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --package package --order order.txt \
    --output out/Setup.exe --build-dir build --jobs 2) >"$work/signed.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 1 ] && ! grep -q "building the bootstrapper in" "$work/signed.log" \
    || { cat "$work/signed.log"; fail "signed: not refused before the build (exit $status)"; }
check_closing_line "signed" "$work/signed.log" "$work/out/Setup.exe\": " "place-release --check-only"
grep -q -- "--replace-signed" <(tail -n1 "$work/signed.log") || fail "signed: the option is not named: $(tail -n1 "$work/signed.log")"
[ "$(sha256sum <"$work/out/Setup.exe")" = "$signed" ] || fail "signed: the signed release changed"
(cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --package package --order order.txt \
    --output out/Setup.exe --build-dir build --jobs 2 --replace-signed) >"$work/replaced.log" 2>&1 </dev/null \
    || { cat "$work/replaced.log"; fail "replaced: the build with --replace-signed failed"; }
cmp -s "$work/out/Setup.exe" "$work/build/bootstrapper/vellumary-setup.exe" || fail "replaced: the signed release is still there"
[ "$(grep -c "^vellumary-pack: warning: \"$work/out/Setup.exe\": .*signature" "$work/replaced.log")" = 1 ] \
    || fail "replaced: no single line says the signature went: $(grep -i signature "$work/replaced.log")"

# A folder that changes after the check (a copy still running): the build's
# own step of the package refuses, and the closing line quotes it.
cp -a "$work/package" "$work/raced"
(cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --package raced --output out/Setup.exe \
    --build-dir build --jobs 2) >"$work/raced.log" 2>&1 </dev/null &
racer=$!
for _ in $(seq 1200); do
    ! grep -q "building the bootstrapper in" "$work/raced.log" 2>/dev/null || break
    sleep 0.1
done
printf 'device\n' >"$work/raced/docs/CON.txt"
status=0
wait "$racer" || status=$?
[ "$status" -eq 1 ] || { cat "$work/raced.log"; fail "raced: exit $status, not 1"; }
# (The build tool's own lines come between the two.)
refusal="$(grep '^vellumary-pack: ' "$work/raced.log" | tail -n1)"
case "$refusal" in *docs/CON.txt*) ;; *) fail "raced: the tool's last line is not about docs/CON.txt: $refusal" ;; esac
case "$(tail -n1 "$work/raced.log")" in
    "make-bootstrapper: failed: ${refusal#vellumary-pack: } ("*"the bootstrapper's build packed it)") ;;
    *) fail "raced: the closing line does not quote the tool's refusal ($refusal): $(tail -n1 "$work/raced.log")" ;;
esac

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "every change of content repacked, nothing else did; every refusal came before the bootstrapper's build"
