#!/usr/bin/env bash
# inspect and verify on the build machine, against the demo bootstrapper and
# copies of it as a release pipeline meets them: stripped of symbols, signed,
# with one stream byte changed, with one manifest digest changed, and files
# that are no bootstrapper. Each damaged copy must fail verify with the class
# of failure the bootstrapper's own --verify-package reports for it, and diff
# must refuse it in the same words.
# Usage: package_description_test.sh PACK_TOOL SETUP.exe PACKAGE_DIR ORDER_FILE RECORD.json INSTALLER.exe WORK_DIR
source "$(dirname "$0")/../../common.sh"
pack="$1" setup="$2" package_dir="$3" order="$4" record="$5" installer="$6" work="$7"
fresh "$work"

# The demo image: what inspect prints is the folder, file by file, in the
# list file's order, and the record the build wrote beside its outputs.
"$pack" inspect --json "$setup" >"$work/inspect.json" || fail "inspect of the demo bootstrapper failed"
python3 - "$work/inspect.json" "$package_dir" "$order" <<'PY' || fail "inspect --json does not describe the demo folder"
import hashlib, json, os, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
folder, order = sys.argv[2], sys.argv[3]
want = []
for path in open(order, encoding="utf-8").read().split("\n"):
    if path.strip():
        data = open(os.path.join(folder, path), "rb").read()
        want.append((path, len(data), hashlib.sha256(data).hexdigest()))
got = [(e["path"], e["size"], e["sha256"]) for e in doc["entries"]]
on_disk = sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)
assert got == want, (got, want)
assert sorted(p for p, _, _ in got) == on_disk, on_disk
assert doc["installer"] == "Vellumary-Installer.exe" and len(doc["package_id"]) == 64
PY
cmp -s "$work/inspect.json" "$record" || fail "the record beside the build's outputs differs from inspect --json"
"$pack" inspect "$setup" >"$work/inspect.txt" || fail "inspect (text) failed"
grep -q "^package id    $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["package_id"])' "$work/inspect.json")$" \
    "$work/inspect.txt" || fail "inspect's text does not show the package id"
"$pack" verify "$setup" >"$work/verify.out" 2>&1 || { cat "$work/verify.out"; fail "verify of the demo bootstrapper failed"; }

# Without symbols, and signed: the same package, still proven.
x86_64-w64-mingw32-strip -o "$work/stripped.exe" "$setup"
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Vellumary test signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -n "Vellumary" \
    -in "$setup" -out "$work/signed.exe" >/dev/null
for copy in stripped signed; do
    "$pack" inspect --json "$work/$copy.exe" | cmp -s - "$work/inspect.json" || fail "inspect of the $copy copy differs"
    "$pack" verify "$work/$copy.exe" >"$work/$copy.out" 2>&1 || { cat "$work/$copy.out"; fail "verify of the $copy copy failed"; }
done

# Damaged copies: verify and the bootstrapper must agree on the class.
python3 - "$setup" "$work" "$work/inspect.json" "$package_dir/Vellumary-Installer.exe" <<'PY'
import json, sys
setup, work, inspected, installer = sys.argv[1:]
image = open(setup, "rb").read()
doc = json.load(open(inspected))
# A byte in the middle of the stream, located through the header before it,
# so the damage does not rely on what inspect reported.
stream_at = image.find(b"\x89VLMY-PACKAGE\r\n\x1a") + 64
damaged = bytearray(image)
damaged[stream_at + doc["stream"]["size"] // 2] ^= 0x20
open(work + "/stream-byte.exe", "wb").write(damaged)
# One hex digit of the installer's digest as the manifest holds it.
digest = doc["entries"][0]["sha256"].encode()
assert image.count(digest) == 1, image.count(digest)
at = image.find(digest) + 10
damaged = bytearray(image)
damaged[at] = ord("0") if damaged[at] != ord("0") else ord("1")
open(work + "/manifest-digest.exe", "wb").write(damaged)
PY
check_damaged() {
    local copy="$1" verify_class="$2" bootstrapper_text="$3"
    local status=0
    "$pack" verify "$work/$copy.exe" >"$work/$copy.out" 2>"$work/$copy.err" || status=$?
    [ "$status" -eq 1 ] || fail "$copy: verify exited $status, not 1"
    grep -q ": $verify_class: " "$work/$copy.err" || fail "$copy: verify said: $(cat "$work/$copy.err")"
    status=0
    wine "$work/$copy.exe" --verify-package >"$work/$copy.wine.out" 2>"$work/$copy.wine.err" </dev/null || status=$?
    [ "$status" -eq 1 ] || fail "$copy: --verify-package exited $status, not 1"
    grep -qF "$bootstrapper_text" "$work/$copy.wine.err" || fail "$copy: --verify-package said: $(cat "$work/$copy.wine.err")"
}
# diff proves an image as verify does before it compares: the signed copy is
# the same package; a damaged copy, against the record it still matches, is
# refused in verify's words, naming it, with exit 2 and no JSON.
check_diff_refused() {
    local copy="$1" verify_class="$2"
    local status=0
    "$pack" diff --json "$record" "$work/$copy.exe" >"$work/$copy.diff.json" 2>"$work/$copy.diff.err" || status=$?
    [ "$status" -eq 2 ] || fail "$copy: diff exited $status, not 2"
    [ ! -s "$work/$copy.diff.json" ] || fail "$copy: diff printed $(cat "$work/$copy.diff.json")"
    grep -qF "\"$work/$copy.exe\": $verify_class: " "$work/$copy.diff.err" \
        || fail "$copy: diff said: $(cat "$work/$copy.diff.err")"
}
"$pack" diff "$setup" "$work/signed.exe" >"$work/diff-signed.txt" || fail "diff: the signed copy differs: $(cat "$work/diff-signed.txt")"
check_damaged stream-byte "package damaged" "بستهٔ نصب آسیب دیده است."
check_damaged manifest-digest "file damaged" "فایل نصب آسیب دیده است."
check_diff_refused stream-byte "package damaged"
check_diff_refused manifest-digest "file damaged"

# Files that are no bootstrapper of ours are refused, naming them.
printf 'not an image\n' >"$work/text.exe"
head -c 5000 "$setup" >"$work/truncated.exe"
for other in "$installer:holds no Vellumary package description" "$work/text.exe:is not a 64-bit Windows executable" \
             "$work/truncated.exe:is not a 64-bit Windows executable"; do
    file="${other%%:*}" expected="${other#*:}"
    for action in inspect verify; do
        status=0
        "$pack" "$action" "$file" >/dev/null 2>"$work/other.err" || status=$?
        [ "$status" -eq 1 ] && grep -qF "\"$file\": $expected" "$work/other.err" \
            || fail "$action $file: exit $status, $(cat "$work/other.err")"
    done
done

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "inspect and verify agree with the folder and with the bootstrapper"
