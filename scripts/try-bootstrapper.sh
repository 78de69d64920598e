#!/usr/bin/env bash
# Tries a built bootstrapper under Wine as a first-time user would meet it:
# a fresh LOCALAPPDATA on the Wine prefix's C: drive, a first run and a second
# run, then what the installer was started with and the cache checked against
# the package the bootstrapper carries.
set -euo pipefail

usage() {
    cat <<'TEXT'
usage: bash scripts/try-bootstrapper.sh SETUP.exe [--package DIR] [--keep] [--build-dir DIR] [-- ARGUMENTS...]

Runs SETUP.exe twice under Wine (in this checkout's prefix, build/wineprefix)
with a LOCALAPPDATA of its own on the prefix's C: drive, and shows each run's
exit code, what it wrote, and the command line the installer was started
with; then checks the cache against the package SETUP.exe carries, with
`vellumary-pack verify-folder`: every file there with its size and SHA-256,
and nothing else (a file the installer wrote into the cache counts too).
ARGUMENTS after "--" are passed to the bootstrapper (and so to the installer).

Setting LOCALAPPDATA in the shell does not reach a Windows program under
Wine, which takes it from the prefix; a small Windows launcher sets it in the
bootstrapper's environment instead (built once in the build folder).

  --package DIR    also check that DIR is the package folder SETUP.exe was
                   built from (not needed for the cache's check, which reads
                   the package from SETUP.exe itself)
  --keep           keep the throwaway LOCALAPPDATA and print where it is
  --build-dir DIR  where the launcher is built (default: build/vendor)
  --help           this text

The installer runs as it would for a user: a graphical one needs a display
(DISPLAY); it is not waited for.

Exit status: 0 both runs succeeded and the cache (and DIR) hold the package;
1 a run failed, or the cache or DIR differs; 2 the command line is wrong.
TEXT
}

fail_usage() {
    echo "try-bootstrapper: $1" >&2
    echo "Try 'bash scripts/try-bootstrapper.sh --help' for more information." >&2
    exit 2
}
failed() {
    echo "try-bootstrapper: failed: $1" >&2
    exit 1
}

setup="" package="" build_dir="" keep=0 arguments=()
while [ $# -gt 0 ]; do
    case "$1" in
        --help|-h) usage; exit 0 ;;
        --keep) keep=1; shift ;;
        --package|--build-dir)
            [ $# -ge 2 ] && [ -n "$2" ] || fail_usage "$1 needs a value"
            if [ "$1" = --package ]; then package="$(realpath -ms -- "$2")"; else build_dir="$(realpath -ms -- "$2")"; fi
            shift 2 ;;
        --) shift; arguments=("$@"); break ;;
        -*) fail_usage "unknown option: $1" ;;
        *) [ -z "$setup" ] || fail_usage "$1: a second bootstrapper; give one"
           setup="$(realpath -ms -- "$1")"; shift ;;
    esac
done
[ -n "$setup" ] || fail_usage "the bootstrapper to try is required"
[ -f "$setup" ] || failed "$setup: no such file"
[ -z "$package" ] || [ -d "$package" ] || failed "$package: the package folder does not exist"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/pack_tool.sh"
build_dir="${build_dir:-$root/build/vendor}"
bash "$root/scripts/setup.sh" >&2 || failed "scripts/setup.sh could not set up Wine"

# What the try-out needs built, its lines shown only when it fails: the
# build-step tool, which checks the cache, and the launcher, the Windows
# build's helper that starts a program with a given LOCALAPPDATA. The launcher
# does not depend on the package, so the bootstrapper tree that
# make-bootstrapper.sh left builds it in seconds; without one, a tree of its
# own (carrying the demo package, which it does not build).
pack_tool_lock "$build_dir" "try-bootstrapper: waiting for another build in $build_dir to finish" \
    || failed "$build_dir: cannot create the build folder"
host="$build_dir/host" tree="$build_dir/tryout"
pack="$(pack_tool_in "$host")"
[ ! -f "$build_dir/bootstrapper/CMakeCache.txt" ] || tree="$build_dir/bootstrapper"
log="$(mktemp)"
quietly() {
    "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
}
build_launcher() {
    if [ ! -f "$tree/CMakeCache.txt" ]; then
        mkdir -p "$tree" && pack_tool_mark "$tree" || return
        cmake -S "$root" --preset windows -B "$tree" "-DVELLUMARY_PACK_TOOL=$pack" || return
    fi
    cmake --build "$tree" --target vellumary-run-as-user -j "$(nproc)"
}
quietly pack_tool_update "$root" "$host" "$(nproc)" \
    || { rm -f "$log"; failed "the build-step tool could not be built (its lines are above)"; }
quietly build_launcher || { rm -f "$log"; failed "the launcher could not be built (its lines are above)"; }
rm -f "$log"
pack_tool_unlock
launcher="$tree/vellumary-run-as-user.exe"

export WINEPREFIX="$root/build/wineprefix" WINEDLLOVERRIDES=winedbg.exe=d
# Wine's Z: drive is a link to /, which the bootstrapper rightly refuses on
# the cache's path: the throwaway LOCALAPPDATA sits on C:.
local_app_data="$(mktemp -d "$WINEPREFIX/drive_c/vellumary-tryout.XXXXXX")"
work="$(mktemp -d)"
cleanup() {
    rm -rf "$work"
    if [ "$keep" -eq 0 ]; then rm -rf "$local_app_data"; fi
}
trap cleanup EXIT
win_local="$(WINEDEBUG=-all winepath -w "$local_app_data" 2>/dev/null)"
win_setup="$(WINEDEBUG=-all winepath -w "$setup" 2>/dev/null)"
# The demo's stand-in installer writes the arguments it received here.
win_report="$(WINEDEBUG=-all winepath -w "$work/report.txt" 2>/dev/null)"

# The installer's command line as Wine's process trace records it.
show_installer_start() {
    python3 "$root/scripts/wine_process_trace.py" "$1"
}

status=0
echo "== trying $setup"
echo "   LOCALAPPDATA=$win_local"
for run in first second; do
    touch "$work/before-$run"
    sleep 1
    rm -f "$work/report.txt"
    code=0
    WINEDEBUG=-all,trace+process wine "$launcher" "$win_local" "$win_report" "$win_setup" "${arguments[@]}" \
        >"$work/$run.out" 2>"$work/$run.err" </dev/null || code=$?
    echo "== $run run: exit code $code"
    [ "$code" -eq 0 ] || status=1
    grep -v ':trace:' "$work/$run.err" | sed 's/^/  said: /' || true
    echo "  files written: $(find "$local_app_data" -type f -newer "$work/before-$run" | wc -l)"
    show_installer_start "$work/$run.err"
    if [ -s "$work/report.txt" ]; then
        echo "  the installer reported its arguments:"
        sed -n 's/^arg [0-9]* [0-9a-f-]*\t/    /p' "$work/report.txt"
    fi
done

# The tool's lines on a folder against the package in SETUP.exe; its exit
# code decides.
check_folder() {
    "$pack" verify-folder "$setup" "$1" 2>&1 | sed 's/^/  /' || status=1
}

echo "== the cache against the package in $setup"
caches=("$local_app_data"/Vellumary/Installer/*/)
if [ ! -d "${caches[0]}" ]; then
    echo "  no cache was made"
    status=1
else
    cache="${caches[0]%/}"
    echo "  ${cache#"$local_app_data"/}"
    check_folder "$cache"
fi
if [ -n "$package" ]; then
    echo "== $package against the package in $setup"
    check_folder "$package"
fi
if [ "$keep" -eq 1 ]; then echo "  kept: $local_app_data"; fi
[ "$status" -eq 0 ] || failed "see above"
echo "try-bootstrapper: both runs succeeded and the cache holds the package"
