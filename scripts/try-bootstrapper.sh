#!/usr/bin/env bash
# Tries a built bootstrapper under Wine as a first-time user would meet it:
# a fresh LOCALAPPDATA on the Wine prefix's C: drive, a first run and a second
# run, then what the installer was started with and the cache checked against
# the package the bootstrapper carries.
set -euo pipefail

usage() {
    cat <<'TEXT'
usage: bash scripts/try-bootstrapper.sh SETUP.exe [--package DIR] [--keep] [--wait SECONDS] [--build-dir DIR] [-- ARGUMENTS...]

Runs SETUP.exe twice under Wine (in this checkout's prefix, build/wineprefix)
with a LOCALAPPDATA of its own on the prefix's C: drive, and shows for each
run:
  - the bootstrapper's exit code and what it wrote to standard error;
  - how many files it wrote into the cache;
  - the command line the installer was started with, as text, then each
    argument after the installer's name, as Windows' own splitter finds
    them, on a line of its own, in double quotes, '"' and '\' escaped,
    control characters as \xNN and a lone surrogate as \uXXXX;
  - the installer's own exit code, or that it is unknown: the installer is
    waited for up to SECONDS after the bootstrapper has ended (the
    bootstrapper itself does not wait for it), and one still running then
    is left running;
  - what the demo's stand-in installer reported of its arguments, when it
    is the installer.
When a run fails, SETUP.exe --verify-package is run to learn why: its line
on standard error is what the failure message box says of a damaged package
(a message box cannot be read here). Then the cache is checked against the
package SETUP.exe carries, with `vellumary-pack verify-folder`: every file
there with its size and SHA-256, and nothing else (a file the installer
wrote into the cache counts too). The last line says whether it all passed,
or names each failure.
ARGUMENTS after "--" are passed to the bootstrapper (and so to the installer).

Setting LOCALAPPDATA in the shell does not reach a Windows program under
Wine, which takes it from the prefix; a small Windows launcher sets it in the
bootstrapper's environment instead (built once in the build folder).

  --package DIR    also check that DIR is the package folder SETUP.exe was
                   built from (not needed for the cache's check, which reads
                   the package from SETUP.exe itself)
  --keep           keep the throwaway LOCALAPPDATA and print where it is
  --wait SECONDS   how long to wait for the installer to end after the
                   bootstrapper has ended (default 60)
  --build-dir DIR  where the launcher is built (default: build/vendor)
  --help           this text

The installer runs as it would for a user: a graphical one needs a display
(DISPLAY); one that has not ended within SECONDS is not waited for, and its
exit code is shown as unknown.

Before anything runs, the build-step tool reads SETUP.exe as it reads a
built bootstrapper (`vellumary-pack inspect`); a file it cannot read as one
is refused, with the tool's reason on the last line, and nothing is run.

Exit status: 0 both runs succeeded, every installer that ended exited with
0, and the cache (and DIR) hold the package; 1 a run failed, an installer
exited with another code, or the cache or DIR differs; 2 the command line is
wrong: SETUP.exe is missing or is not a bootstrapper made by vellumary-pack.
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
# SETUP.exe is nothing to try: exit 2 as for a wrong command line, the cause
# on the last line.
refused() {
    echo "try-bootstrapper: refused: $1" >&2
    exit 2
}

setup="" package="" build_dir="" keep=0 wait_seconds=60 arguments=()
while [ $# -gt 0 ]; do
    case "$1" in
        --help|-h) usage; exit 0 ;;
        --keep) keep=1; shift ;;
        --wait)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]{1,6}$ ]] || fail_usage "--wait needs a whole number of seconds"
            wait_seconds=$((10#$2)); shift 2 ;;
        --package|--build-dir)
            [ $# -ge 2 ] && [ -n "$2" ] || fail_usage "$1 needs a value"
            if [ "$1" = --package ]; then package="$(realpath -ms -- "$2")"; else build_dir="$(realpath -ms -- "$2")"; fi
            shift 2 ;;
        --) shift; arguments=("$@"); break ;;
        -*) fail_usage "unknown option: $1" ;;
        *) [ -z "$setup" ] || fail_usage "$1: a second bootstrapper; give one"
           [ -n "$1" ] || fail_usage "the bootstrapper to try is an empty name"
           setup="$(realpath -ms -- "$1")"; shift ;;
    esac
done
[ -n "$setup" ] || fail_usage "the bootstrapper to try is required"
[ -e "$setup" ] || refused "$setup: no such file"

# Wine makes a Unix file name of a Windows one in the locale's character
# set: outside UTF-8 (LANG unset, as in a minimal container) a name such as
# the demo's Persian ones cannot be created, and both runs would fail for
# Wine's sake, not the bootstrapper's. The caller's locale is kept when it is
# UTF-8; otherwise the first UTF-8 one the machine has.
utf8_locale() {
    [ "$(locale charmap 2>/dev/null)" != UTF-8 ] || return 0
    local name
    for name in C.UTF-8 $(locale -a 2>/dev/null); do
        if [ "$(LC_ALL="$name" locale charmap 2>/dev/null)" = UTF-8 ]; then
            export LC_ALL="$name"
            return 0
        fi
    done
    return 1
}
utf8_locale || failed "no UTF-8 locale on this machine (\`locale -a\` lists none), and Wine cannot create non-ASCII file names without one; install one (Debian: C.UTF-8 comes with libc-bin; or the locales package)"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/pack_tool.sh"
build_dir="${build_dir:-$root/build/vendor}"
bash "$root/scripts/setup.sh" >&2 || failed "scripts/setup.sh could not set up Wine"

# What the try-out needs built, its lines shown only when it fails: the
# build-step tool, which checks the cache, and the launcher, the Windows
# build's helper that starts a program with a given LOCALAPPDATA and tells
# how what that program started was started and how it ended. The launcher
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
# Whether SETUP.exe is a bootstrapper at all is the tool's to say, before
# Wine runs a file that is none and reports only an exit code.
status=0
"$pack" inspect "$setup" >/dev/null 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
    reason="$(tail -n1 "$log")"
    rm -f "$log"
    [ -n "$reason" ] || reason="$setup: vellumary-pack inspect ended with exit code $status"
    refused "${reason#vellumary-pack: }"
fi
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

# What went wrong, each named once in the closing line.
reasons=()

# Shows what the launcher wrote to its processes file $1 of each program the
# bootstrapper started (the installer): its command line as text, its
# arguments as Windows splits them, already quoted by the launcher, and its
# exit code; an exit code other than 0 is a reason, named with the run $2.
# The fields are the launcher's (demo/launcher/run_as_user.cpp).
show_installer_starts() {
    local line field value started=0
    while IFS= read -r line; do
        line="${line#* }"
        field="${line%% *}"
        value="${line#"$field"}"
        value="${value# }"
        case "$field" in
            program) started=1; echo "  started ${value:-a program that ended before it could be named}" ;;
            command) echo "     with $value" ;;
            unread) echo "     with (unknown: it ended before its command line could be read)" ;;
            arguments) echo "     arguments after its name: $value" ;;
            argument) echo "       $value" ;;
            exit)
                case "$value" in
                    running) echo "  the installer's exit code is unknown: it was still running when the wait for it ended" ;;
                    unknown) echo "  the installer's exit code is unknown" ;;
                    *)
                        echo "  the installer's exit code: $value"
                        [ "$value" = 0 ] || reasons+=("the installer exited with code $value in the $2 run") ;;
                esac ;;
        esac
    done <"$1"
    [ "$started" -eq 1 ] || echo "  no installer was seen to start"
}
run_failed=0
echo "== trying $setup"
echo "   LOCALAPPDATA=$win_local"
for run in first second; do
    touch "$work/before-$run"
    sleep 1
    rm -f "$work/report.txt"
    wine_code=0
    # The launcher follows every process the bootstrapper starts and
    # describes what it started: the installer's command line and exit
    # code, which nothing else shows. The bootstrapper's own exit code comes
    # from the launcher's exit file, written once the bootstrapper has
    # ended: Wine's exit code alone would blame the bootstrapper for a
    # launcher that Wine could not start (an argument list too long, say).
    RUN_AS_USER_PROCESSES_FILE="$(WINEDEBUG=-all winepath -w "$work/$run.processes" 2>/dev/null)" \
        RUN_AS_USER_EXIT_FILE="$(WINEDEBUG=-all winepath -w "$work/$run.exit" 2>/dev/null)" \
        RUN_AS_USER_WAIT_MS=$((wait_seconds * 1000)) \
        WINEDEBUG=-all wine "$launcher" "$win_local" "$win_report" "$win_setup" "${arguments[@]}" \
        >"$work/$run.out" 2>"$work/$run.err" </dev/null || wine_code=$?
    code="$(cat -- "$work/$run.exit" 2>/dev/null || true)"
    if ! [[ "$code" =~ ^[0-9]+$ ]]; then
        echo "== $run run: the bootstrapper was not started (Wine and the launcher ended with exit code $wine_code)"
        sed 's/^/  said: /' "$work/$run.err"
        reasons+=("the $run run did not start the bootstrapper: Wine or the launcher failed (exit code $wine_code; what they said is above)")
        continue
    fi
    echo "== $run run: exit code $code"
    if [ "$code" -ne 0 ]; then
        reasons+=("the $run run's bootstrapper exited with code $code")
        run_failed=1
    fi
    sed 's/^/  said: /' "$work/$run.err"
    echo "  files written: $(find "$local_app_data" -type f -newer "$work/before-$run" | wc -l)"
    touch "$work/$run.processes"
    show_installer_starts "$work/$run.processes" "$run"
    if [ -s "$work/report.txt" ]; then
        echo "  the installer reported its arguments:"
        sed -n 's/^arg [0-9]* [0-9a-f-]*\t/    /p' "$work/report.txt"
    fi
done

# A failed run shows its reason in a message box, which cannot be read here
# (and without a display is never drawn). For a damaged package,
# --verify-package finds the same fault and writes the same text to standard
# error, touching nothing.
if [ "$run_failed" -eq 1 ]; then
    echo "== why: $setup --verify-package"
    verify_code=0
    WINEDEBUG=-all wine "$win_setup" --verify-package >"$work/verify.out" 2>"$work/verify.err" </dev/null \
        || verify_code=$?
    echo "  exit code $verify_code"
    sed 's/^/  said: /' "$work/verify.err"
    if [ "$verify_code" -ne 0 ] && [ -s "$work/verify.err" ]; then
        reasons=("the bootstrapper refused its package: $(tail -n1 "$work/verify.err")" "${reasons[@]}")
    elif [ "$verify_code" -eq 0 ]; then
        echo "  the package proves intact: the runs' reason is the one their message box showed, which is not read here"
    fi
fi

# The tool's lines on a folder against the package in SETUP.exe; its exit
# code decides. $2 is the reason named when it differs; a folder it could
# not check (not there, not a folder) is named as such.
check_folder() {
    local status=0
    "$pack" verify-folder "$setup" "$1" >"$work/folder.out" 2>&1 || status=$?
    sed 's/^/  /' "$work/folder.out"
    case "$status" in
        0) ;;
        1) reasons+=("$2") ;;
        *) reasons+=("$1 could not be checked against the package in $setup") ;;
    esac
}

echo "== the cache against the package in $setup"
caches=("$local_app_data"/Vellumary/Installer/*/)
if [ ! -d "${caches[0]}" ]; then
    echo "  no cache was made"
    reasons+=("no cache was made")
else
    cache="${caches[0]%/}"
    echo "  ${cache#"$local_app_data"/}"
    check_folder "$cache" "the cache does not hold the package"
fi
if [ -n "$package" ]; then
    echo "== $package against the package in $setup"
    check_folder "$package" "$package is not the package in $setup"
fi
if [ "$keep" -eq 1 ]; then echo "  kept: $local_app_data"; fi
if [ ${#reasons[@]} -gt 0 ]; then
    joined="${reasons[0]}"
    for reason in "${reasons[@]:1}"; do joined+="; $reason"; done
    failed "$joined"
fi
echo "try-bootstrapper: both runs succeeded and the cache holds the package"
