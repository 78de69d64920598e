#!/usr/bin/env bash
# A failure in a console run started from a terminal: Wine gives the program a
# console there, so the line goes through the console as Unicode and must
# reach the terminal as the same Persian text.
# Usage: console_test.sh SETUP.exe EMBEDDED_STREAM.xz WORK_DIR
source "$(dirname "$0")/../common.sh"
setup="$1" stream="$2" work="$3"
fresh "$work"
python3 "$(dirname "$0")/../../scripts/damage_stream.py" "$setup" "$stream" "$work/damaged-setup.exe"
set +e
script -qec "wine '$work/damaged-setup.exe' --verify-package" /dev/null >"$work/terminal" 2>&1
code=$?
set -e
expected="$(printf '\u0628\u0633\u062a\u0647\u0654 \u0646\u0635\u0628 \u0622\u0633\u06cc\u0628 \u062f\u06cc\u062f\u0647 \u0627\u0633\u062a.')"
status=0
grep -qF "$expected" "$work/terminal" || { echo "the terminal shows:"; cat -v "$work/terminal"; status=1; }
[ "$code" -eq 1 ] || { echo "exit code $code, expected 1"; status=1; }
rm -rf "$work"
exit "$status"
