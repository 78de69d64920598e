#!/usr/bin/env bash
# Runs one of the package's build steps (a vellumary-pack command) with its
# lines passed on as they come. When it fails, FILE is left holding its exit
# status on the first line and its lines after it, so that a script driving
# the build learns from a status, not from the build tool's words, that this
# step failed, and can quote the tool's own last line. FILE is removed when
# the step starts and is left only by a step that failed.
# Usage: kept_failure.sh FILE COMMAND [ARG...]
set -u
file="$1"
shift
rm -f -- "$file" "$file.partial"
# (Both streams go on as standard error: the build shows them alike.)
"$@" 2>&1 | tee -- "$file.partial" >&2
status="${PIPESTATUS[0]}"
if [ "$status" -eq 0 ]; then
    rm -f -- "$file.partial"
    exit 0
fi
{ printf '%s\n' "$status"; cat -- "$file.partial"; } >"$file" && rm -f -- "$file.partial"
exit "$status"
