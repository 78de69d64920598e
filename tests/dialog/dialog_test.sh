#!/usr/bin/env bash
# Shows the failure message box for real: an install-mode run without console
# flags and without LOCALAPPDATA, under a virtual display. Reads the box's
# text back, saves a screenshot, presses its button, checks the exit code.
# Usage: dialog_test.sh SETUP.exe RUN_AS_USER.exe READ_DIALOG.exe ARTIFACT_DIR
source "$(dirname "$0")/../common.sh"
setup="$1" run_as_user="$2" reader="$3" artifacts="$4"
mkdir -p "$artifacts"

display=""
for n in $(seq 91 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display number"; exit 1; }
Xvfb "$display" -screen 0 900x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
run=""
cleanup() {
    [ -n "$run" ] && kill "$run" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# Persian letters come from DejaVu Sans, linked behind the dialog font.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'DejaVuSans.ttf,DejaVu Sans' /f >/dev/null 2>&1

# A virtual desktop of Wine's own draws the window frame, title included,
# where no window manager runs.
rm -f "$artifacts/exit-code"
RUN_AS_USER_EXIT_FILE="$(winepath -w "$artifacts/exit-code" 2>/dev/null)" \
    wine explorer /desktop=VellumaryDialog,900x600 "$run_as_user" - - "$(winepath -w "$setup" 2>/dev/null)" 2>/dev/null &
run=$!

seen="$(timeout 90 wine "$reader" 60000 VellumaryDialog | tr -d '\r')" || { echo "no message box appeared"; exit 1; }
import -window root "$artifacts/failure-dialog.png"

window="$(xdotool search --name '^Vellumary$' | head -n1)"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers Return
for _ in $(seq 300); do [ -s "$artifacts/exit-code" ] && break; sleep 0.1; done
code="$(cat "$artifacts/exit-code" 2>/dev/null || echo none)"

expected="$(printf 'title: Vellumary\nicon: yes\ntext:\n%s\n%s\n%s' \
    "$(printf '\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647 \u0628\u0627\u0632 \u0646\u0634\u062f.')" \
    "$(printf '\u067e\u0648\u0634\u0647\u0654 \u06a9\u0627\u0631\u0628\u0631 \u067e\u06cc\u062f\u0627 \u0646\u0634\u062f.')" \
    "$(printf '\u0622\u0646\u062a\u06cc\u200c\u0648\u06cc\u0631\u0648\u0633 \u0631\u0627 \u062e\u0627\u0645\u0648\u0634 \u0646\u06a9\u0646\u06cc\u062f\u061b \u067e\u06cc\u0627\u0645 \u062e\u0637\u0627 \u0631\u0627 \u0628\u0631\u0627\u06cc \u067e\u0634\u062a\u06cc\u0628\u0627\u0646\u06cc \u0628\u0641\u0631\u0633\u062a\u06cc\u062f.')")"
status=0
if [ "$seen" != "$expected" ]; then
    echo "the dialog reads:"; echo "$seen"; echo "expected:"; echo "$expected"; status=1
fi
if [ "$code" != 1 ]; then echo "exit code $code, expected 1"; status=1; fi
echo "screenshot: $artifacts/failure-dialog.png"
exit "$status"
