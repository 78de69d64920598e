#!/usr/bin/env bash
# scripts/try-bootstrapper.sh on the demo bootstrapper, as a maintainer runs
# it: two runs into a throwaway LOCALAPPDATA, the cache (and with --package
# the folder) checked against the package in the image, the installer's
# command line as text and each argument as Windows splits it, quoted
# (Persian, CJK, an emoji outside the BMP, quotes and backslashes, a tab and
# other control characters escaped), and the installer's own exit code. A
# failing installer, a damaged image, a differing folder and one that is not
# there each fail the try-out, named on its last line; a lingering installer
# fails nothing; a file that is no bootstrapper (or an empty name) is refused
# before any run. Without a UTF-8 locale the runs still succeed, and a
# launcher Wine could not start is named as that, not as the bootstrapper's
# failure.
# Usage: try_out_test.sh SOURCE_DIR SETUP.exe DAMAGED.exe PACKAGE_DIR BUILD_DIR WORK_DIR
# BUILD_DIR is where the try-out builds the tool and the launcher; the
# make-bootstrapper rebuild test leaves both built there.
source "$(dirname "$0")/../../common.sh"
source_dir="$1" setup="$2" damaged="$3" package_dir="$4" build_dir="$5" work="$6"
fresh "$work"

try() {
    (cd "$work" && bash "$source_dir/scripts/try-bootstrapper.sh" "${setup_to_try:-$setup}" --build-dir "$build_dir" "$@")
}
# Whether log $1 shows both checks of a folder against the package (the
# cache, and with --package the folder) without a differing path.
checked_clean() {
    grep -q "^== the cache against the package in " "$1" \
        && ! grep -qE '^  (missing|differs|extra|link|not a regular file):' "$1"
}

# The installer lingers a moment: one that ends at once may end before the
# launcher, waiting for a turn on a busy machine, has read its command line.
persian="$(printf '\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647 \u062a\u0633\u062a')"
cjk="$(printf '\u4e2d\u6587')" emoji="$(printf '\U0001F600')"
status=0
STANDIN_SLEEP_MS=2000 try --package "$package_dir" -- "an argument" "$persian" "$cjk" "$emoji" 'say "hi"\' $'a\ttab' $'ctl\x01\xc2\x85' \
    >"$work/try.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 0 ] || { cat "$work/try.log"; fail "try-out: exit $status"; }
grep -q "^== first run: exit code 0" "$work/try.log" && grep -q "^== second run: exit code 0" "$work/try.log" \
    || fail "try-out: the runs are not both shown as succeeding"
[ "$(grep -c '^  files written: ' "$work/try.log")" = 2 ] && grep -q '^  files written: 0$' "$work/try.log" \
    || fail "try-out: the second run wrote files, or the counts are missing"
checked_clean "$work/try.log" && grep -qF "== $package_dir against the package in " "$work/try.log" \
    || fail "try-out: the cache and the folder were not both checked clean"
grep -qF "Vellumary-Installer.exe\" \"an argument\" \"$persian\" $cjk $emoji \"say \\\"hi\\\"\\\\\" \"a\\x09tab\" ctl\\x01\\x85" \
    "$work/try.log" || { cat "$work/try.log"; fail "try-out: the installer's command line is not shown as text"; }
printf '     arguments after its name: 7\n       "an argument"\n       "%s"\n       "%s"\n       "%s"\n       %s\n       %s\n       %s\n' \
    "$persian" "$cjk" "$emoji" '"say \"hi\"\\"' '"a\x09tab"' '"ctl\x01\x85"' >"$work/try-arguments.expected"
[ "$(grep -A7 -m1 '^     arguments after its name: 7$' "$work/try.log")" = "$(cat "$work/try-arguments.expected")" ] \
    || { cat "$work/try.log"; fail "try-out: the installer's arguments are not each shown quoted as text"; }
[ "$(grep -c "^  the installer's exit code: 0$" "$work/try.log")" = 2 ] \
    || fail "try-out: the installer's exit code is not shown for both runs"

# Without --package: the cache alone. The installer lingers past the wait:
# its exit code is unknown, which fails nothing, and nothing waits for it.
status=0
STANDIN_SLEEP_MS=8000 try --wait 1 >"$work/try-alone.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 0 ] && checked_clean "$work/try-alone.log" \
    || { cat "$work/try-alone.log"; fail "try-out without --package: exit $status, or the cache was not checked"; }
[ "$(grep -c "^  the installer's exit code is unknown: it was still running" "$work/try-alone.log")" = 2 ] \
    || { cat "$work/try-alone.log"; fail "try-out: a lingering installer's exit code is not shown as unknown"; }

# An installer that fails, and a --package folder that is not there: the
# runs succeed, the try-out does not, and its last line names each.
status=0
STANDIN_EXIT_CODE=3 try --package "$work/nowhere" >"$work/try-exit.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 1 ] && [ "$(grep -c "^  the installer's exit code: 3$" "$work/try-exit.log")" = 2 ] \
    && [ "$(tail -n1 "$work/try-exit.log")" = "try-bootstrapper: failed: the installer exited with code 3 in the first run; the installer exited with code 3 in the second run; $work/nowhere could not be checked against the package in $setup" ] \
    || { cat "$work/try-exit.log"; fail "try-out: an installer exiting with 3 or a missing folder was not named (exit $status)"; }

# A damaged image: both runs fail, and the bootstrapper's own reason (shown
# to a user in a message box) is printed and closes the output.
damaged_text="$(printf '\u0628\u0633\u062a\u0647\u0654 \u0646\u0635\u0628 \u0622\u0633\u06cc\u0628 \u062f\u06cc\u062f\u0647 \u0627\u0633\u062a.')"
status=0
setup_to_try="$damaged" try >"$work/try-damaged.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 1 ] && grep -qxF "  said: $damaged_text" "$work/try-damaged.log" \
    && tail -n1 "$work/try-damaged.log" | grep -qF "try-bootstrapper: failed: the bootstrapper refused its package: $damaged_text" \
    || { cat "$work/try-damaged.log"; fail "try-out: a damaged image's reason is not shown and named (exit $status)"; }

# Without a UTF-8 locale in the environment (LANG unset, as in a minimal
# container) Wine still runs in one, so the package's Persian names are made
# and both runs succeed.
status=0
(unset LANG LC_ALL LC_CTYPE LANGUAGE; try) >"$work/try-no-locale.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 0 ] && grep -q "^== second run: exit code 0" "$work/try-no-locale.log" \
    || { cat "$work/try-no-locale.log"; fail "try-out without a locale: exit $status"; }

# An argument list Wine cannot hand to the launcher: the runs did not start
# the bootstrapper, which is neither asked why nor blamed.
status=0
try -- "$(head -c 35000 /dev/zero | tr '\0' a)" >"$work/try-too-long.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 1 ] && [ "$(grep -c "^== .* run: the bootstrapper was not started" "$work/try-too-long.log")" = 2 ] \
    && tail -n1 "$work/try-too-long.log" | grep -q "^try-bootstrapper: failed: the first run did not start the bootstrapper: " \
    && ! grep -q -e "^== why:" -e "bootstrapper exited with code" -e "refused its package" "$work/try-too-long.log" \
    || { cat "$work/try-too-long.log"; fail "try-out with a launcher Wine could not start: not named as such (exit $status)"; }

# Against a folder that differs in one file, the check must say so, and still
# find the cache whole.
cp -a "$package_dir" "$work/other-package"
changed=payload/licenses/Vellumary-NOTICE.txt
printf 'other notes\n' >>"$work/other-package/$changed"
status=0
try --package other-package >"$work/try-other.log" 2>&1 </dev/null || status=$?
[ "$status" -eq 1 ] && grep -qx "  differs: \"$changed\"" "$work/try-other.log" \
    && [ "$(grep -cE '^  (missing|differs|extra|link|not a regular file):' "$work/try-other.log")" = 1 ] \
    && [ "$(tail -n1 "$work/try-other.log")" = "try-bootstrapper: failed: $work/other-package is not the package in $setup" ] \
    || { cat "$work/try-other.log"; fail "try-out: a differing folder was not reported (exit $status)"; }
[ -z "$(find "$WINEPREFIX/drive_c" -maxdepth 1 -name 'vellumary-tryout.*')" ] || fail "try-out: the throwaway cache was left"

# A file that is no bootstrapper is refused before Wine runs it, with the
# tool's own reason on the last line and the exit code of a wrong command
# line: a text file, a Windows program without a package, a folder, and
# nothing at all (named as such).
printf 'not a program\n' >"$work/notes.txt"
mkdir -p "$work/a-folder.exe"
pack_tool="$build_dir/host/tools/pack/vellumary-pack"
status=0
(cd "$work" && bash "$source_dir/scripts/try-bootstrapper.sh" '' --build-dir "$build_dir") >"$work/try-empty.log" 2>&1 </dev/null \
    || status=$?
[ "$status" -eq 2 ] || { cat "$work/try-empty.log"; fail "try-out of an empty name: exit $status, not 2"; }
for given in notes.txt "$package_dir/Vellumary-Installer.exe" a-folder.exe missing.exe; do
    status=0
    setup_to_try="$given" try >"$work/try-refused.log" 2>&1 </dev/null || status=$?
    named="$(cd "$work" && realpath -ms -- "$given")"
    if [ -e "$named" ]; then
        tool_line="$("$pack_tool" inspect "$named" 2>&1 >/dev/null | tail -n1 || true)"
        want="try-bootstrapper: refused: ${tool_line#vellumary-pack: }"
    else
        want="try-bootstrapper: refused: $named: no such file"
    fi
    [ "$status" -eq 2 ] && [ "$(tail -n1 "$work/try-refused.log")" = "$want" ] \
        && case "$want" in *"$named"*) true ;; *) false ;; esac \
        && ! grep -q "^== first run" "$work/try-refused.log" \
        || { cat "$work/try-refused.log"; fail "try-out of $given: not refused with the tool's reason before any run (exit $status)"; }
done

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "both runs shown with the installer's arguments and exit code; each failure named on the last line"
