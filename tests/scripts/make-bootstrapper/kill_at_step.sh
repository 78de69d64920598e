#!/usr/bin/env bash
# Stands in for a tool of the bootstrapper's build (the cross compiler driver,
# objcopy, Python) in the interrupted-build test. It runs the real tool; when
# VELLUMARY_KILL_AT names the step this call makes and a moment, it kills the
# whole build (its own process group) with SIGKILL at that moment, having
# written the step and its output's path to VELLUMARY_KILL_MARK first.
#   steps:   link   the driver writing a vellumary-setup image (after -o)
#            debug  objcopy --only-keep-debug     (output: its last argument)
#            strip  objcopy --strip-all           (output: its last argument)
#            pad    Python running round_pe_length.py (output: its last argument)
#   moments: start    before the tool runs
#            writing  while the tool writes: it runs, then its output is cut
#                     to half its length, as a kill in the middle leaves it
#            done     the tool has finished; the build has not gone on
# Usage: kill_at_step.sh REAL_TOOL ARG...
set -uo pipefail
real="$1"
shift

step="" output=""
case "${real##*/}" in
    *-g++*)
        previous=""
        for arg in "$@"; do
            if [ "$previous" = "-o" ]; then
                case "${arg##*/}" in vellumary-setup*.exe*) step=link output="$arg" ;; esac
            fi
            previous="$arg"
        done ;;
    *objcopy*)
        for arg in "$@"; do
            case "$arg" in
                --only-keep-debug) step="debug" ;;
                --strip-all) step="strip" ;;
            esac
        done
        output="${!#}" ;;
    python*)
        if [ "${1##*/}" = round_pe_length.py ]; then step=pad output="${!#}"; fi ;;
esac

at="${VELLUMARY_KILL_AT:-}"
if [ -z "$step" ] || [ "${at% *}" != "$step" ]; then
    exec "$real" "$@"
fi
moment="${at#* }"

kill_build() {
    printf '%s %s %s\n' "$step" "$moment" "$output" >"${VELLUMARY_KILL_MARK:?}"
    kill -KILL 0
    exit 137
}

[ "$moment" != start ] || kill_build
"$real" "$@" || exit
case "$moment" in
    writing) truncate -s "$(($(stat -c %s "$output") / 2))" "$output" && kill_build ;;
    done) kill_build ;;
esac
echo "kill_at_step: unknown moment: $moment" >&2
exit 2
