#!/usr/bin/env bash
# Builds the demo bootstrapper and shows what it does, under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# The set-up and the build take minutes on a fresh machine (half an hour on a
# slow one): their lines go to a log, and a line every 20 seconds says how far
# they are, so a quiet terminal never looks hung.
mkdir -p "$root/build"
log="$root/build/demo-build.log"
echo "demo: setting up and building the demo bootstrapper (every line in $log)"
started=$SECONDS
bash scripts/build.sh >"$log" 2>&1 </dev/null &
builder=$!
trap 'kill "$builder" 2>/dev/null || true' EXIT
while kill -0 "$builder" 2>/dev/null; do
    for _ in $(seq 20); do
        kill -0 "$builder" 2>/dev/null || break
        sleep 1
    done
    if kill -0 "$builder" 2>/dev/null; then
        elapsed=$((SECONDS - started))
        echo "demo: $((elapsed / 60)) min $((elapsed % 60)) s so far; last: $(tail -n1 "$log" | cut -c1-100)"
    fi
done
status=0
wait "$builder" || status=$?
trap - EXIT
if [ "$status" -ne 0 ]; then
    tail -n 30 "$log" >&2
    echo "demo: failed: the set-up or the build ended with exit code $status; its last lines are above, all of them in $log" >&2
    exit 1
fi
echo "demo: built in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
unset DISPLAY
exe="$root/build/windows/vellumary-setup.exe"
run_as_user="$root/build/windows/vellumary-run-as-user.exe"
work="$(mktemp -d)"
# LOCALAPPDATA sits on the prefix's C: drive: Wine's Z:\ is a link (to /),
# which the link check rightly refuses.
local_app_data="$(mktemp -d "$WINEPREFIX/drive_c/vellumary-demo.XXXXXX")"
trap 'rm -rf "$work" "$local_app_data"' EXIT

show_run() {
    local title="$1"; shift
    echo "== $title"
    set +e
    "$@" >"$work/out" 2>"$work/err"
    local code=$?
    set -e
    echo "exit code: $code"
    if [ -s "$work/err" ]; then echo "standard error: $(cat "$work/err")"; fi
}

show_run "--verify-package on the intact demo bootstrapper" wine "$exe" --verify-package

python3 scripts/damage_stream.py "$exe" "$root/build/windows/generated/embedded_package.xz" "$work/damaged-setup.exe"
show_run "--verify-package on a copy with one byte of its stream changed" wine "$work/damaged-setup.exe" --verify-package

win_local="$(winepath -w "$local_app_data" 2>/dev/null)"
report="$work/report.txt"
win_report="$(winepath -w "$report" 2>/dev/null)"
for run in first second; do
    rm -f "$report"
    touch "$work/before-$run"
    sleep 1
    show_run "install mode, $run run (LOCALAPPDATA=$win_local)" \
        wine "$run_as_user" "$win_local" "$win_report" "$(winepath -w "$exe")" "an argument" --package-info
    echo "files written by this run: $(find "$local_app_data" -type f -newer "$work/before-$run" | wc -l)"
    echo "the installer was started with:"
    sed -n 's/^arg [0-9]* [0-9a-f-]*\t/    /p' "$report" 2>/dev/null || echo "    (it did not report)"
done
echo "== the cache"
cache="$(find "$local_app_data" -name Vellumary-Installer.exe -printf '%h\n' | head -n1)"
echo "${cache#"$local_app_data"/}"
(cd "$cache" && find . -type f -printf '    %P  (%s bytes)\n' | sort)
