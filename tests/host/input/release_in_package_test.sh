#!/usr/bin/env bash
# A release left inside a package folder, with the real files a build makes:
# check refuses the bootstrapper, its record and its debug file, each named
# for what it is whatever it is called (and the bootstrapper stripped of its
# debug link too), even when the list file names them; the real debug file
# or a DLL in the installer's place is no installer. The demo folder itself
# passes without a word.
# Usage: release_in_package_test.sh PACK_TOOL SETUP.exe SETUP_DEBUG RECORD.json PACKAGE_DIR ORDER_FILE LIBRARY.dll WORK_DIR
source "$(dirname "$0")/../../common.sh"
pack="$1" setup="$2" debug="$3" record="$4" package_dir="$5" order="$6" library="$7" work="$8"
fresh "$work"

# Runs check on folder $1 with list file $2; its standard error goes to
# $work/check.err. Expects exit status $3.
check() {
    local status=0
    "$pack" check --input "$1" --order "$2" 2>"$work/check.err" || status=$?
    [ "$status" -eq "$3" ] || fail "check of $1: exit $status, not $3: $(cat "$work/check.err")"
}

# Whether check's report has the line $1 (fixed text, after the tool's name).
reported() {
    grep -qxF "vellumary-pack: $1" "$work/check.err" || fail "not reported: $1; the report: $(cat "$work/check.err")"
}

check "$package_dir" "$order" 0
[ ! -s "$work/check.err" ] || fail "the demo folder is reported: $(cat "$work/check.err")"

cp -a "$package_dir" "$work/package"
mkdir -p "$work/package/old"
cp "$setup" "$work/package/old/Vellumary-Setup.exe"
cp "$record" "$work/package/old/Vellumary-Setup.exe.package.json"
cp "$debug" "$work/package/old/Vellumary-Setup.exe.debug"
x86_64-w64-mingw32-strip -o "$work/package/old/renamed-and-stripped.bin" "$setup"
cp "$record" "$work/package/old/notes.json"
cp "$order" "$work/order.txt"
(cd "$work/package" && find old -type f | sort) >>"$work/order.txt"
check "$work/package" "$work/order.txt" 1
bootstrapper="is a bootstrapper made by vellumary-pack (it carries a package); a release inside the package folder would ship inside the next release: keep releases outside it"
record_text="is a package record made by vellumary-pack (a release's .package.json); keep a release's files outside the package folder"
debug_text="is a debug file (a Windows image whose code is not in the file, like the .debug file a bootstrapper build writes beside its output): no program can run it; keep it outside the package folder"
reported "\"old/Vellumary-Setup.exe\": $bootstrapper"
reported "\"old/renamed-and-stripped.bin\": $bootstrapper"
reported "\"old/Vellumary-Setup.exe.package.json\": $record_text"
reported "\"old/notes.json\": $record_text"
reported "\"old/Vellumary-Setup.exe.debug\": $debug_text"
[ "$(wc -l <"$work/check.err")" -eq 5 ] || fail "more than the five files reported: $(cat "$work/check.err")"

rm -rf "$work/package/old"
cp "$debug" "$work/package/Vellumary-Installer.exe"
check "$work/package" "$order" 1
reported "\"Vellumary-Installer.exe\": $debug_text"
cp "$library" "$work/package/Vellumary-Installer.exe"
check "$work/package" "$order" 1
reported "\"Vellumary-Installer.exe\": is a DLL, not a program; the installer must be a 64-bit Windows program (an x86-64 PE32+ executable for the GUI or console subsystem)"

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "a release inside the package folder is refused file by file; a debug file or a DLL is no installer"
