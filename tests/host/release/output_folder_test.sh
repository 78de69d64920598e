#!/usr/bin/env bash
# place-release --check-only against output folders as the system really
# makes them, which the unit tests can only describe through their seam: a
# read-only file system and one too full for any release (private tmpfs
# mounts), a folder the user may not write (run as an unprivileged user, since
# root writes anywhere), and a device node made here. Each is refused with
# exit 1 and one line naming the cause, and nothing there changes. A shape
# that cannot be made here is skipped visibly; exit 77 when none could be.
# Usage: output_folder_test.sh VELLUMARY_PACK WORK_DIR
source "$(dirname "$0")/../../common.sh"
pack="$1" work="$2"

# Mounts stay private to this test: run the rest in a mount namespace of its own.
if [ -z "${VELLUMARY_OUTPUT_TEST_INSIDE:-}" ]; then
    if unshare -m true 2>/dev/null; then
        exec env VELLUMARY_OUTPUT_TEST_INSIDE=1 unshare -m bash "$0" "$@"
    fi
    export VELLUMARY_OUTPUT_TEST_INSIDE=no-mounts
fi
fresh "$work"
chmod 755 "$work"

tried=0
skip() { echo "SKIP $1: $2"; }

# expect_refused NAME OUTPUT TEXT [COMMAND PREFIX...]: exit 1, one line holding TEXT.
expect_refused() {
    local name="$1" output="$2" text="$3"
    shift 3
    local status=0
    "$@" "$pack" place-release --check-only --output "$output" >"$work/stdout" 2>"$work/stderr" || status=$?
    tried=$((tried + 1))
    [ "$status" -eq 1 ] || fail "$name: exit $status, not 1: $(cat "$work/stderr")"
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "$name: not one line: $(cat "$work/stderr")"
    grep -qF -- "$text" "$work/stderr" || fail "$name: the line does not say \"$text\": $(cat "$work/stderr")"
    [ ! -s "$work/stdout" ] || fail "$name: printed on standard output"
}

if [ "$VELLUMARY_OUTPUT_TEST_INSIDE" = 1 ]; then
    mkdir "$work/read-only" "$work/full"
    mount -t tmpfs -o size=1m,ro vellumary-read-only "$work/read-only"
    expect_refused "read-only file system" "$work/read-only/dist/Setup.exe" "the output folder is on a read-only file system"
    # Smaller than any bootstrapper and its debug file.
    mount -t tmpfs -o size=64k vellumary-full "$work/full"
    expect_refused "full file system" "$work/full/Setup.exe" "the output folder's file system lacks room"
    [ -z "$(ls -A "$work/full")" ] || fail "full file system: something was written"
    umount "$work/read-only" "$work/full"
else
    skip "read-only and full file systems" "no private mount namespace here"
fi

as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if "${as_nobody[@]}" true 2>/dev/null; then
    # A checkout below a folder only root may enter (/root) keeps the user out
    # of the tool and the work folder alike: then both go where anyone may.
    reachable="$work"
    tool="$pack"
    if ! "${as_nobody[@]}" test -x "$(realpath "$pack")" -a -x "$(realpath "$work")"; then
        reachable="$(mktemp -d)"
        chmod 755 "$reachable"
        cp "$pack" "$reachable/"
        tool="$reachable/$(basename "$pack")"
    fi
    mkdir -p "$reachable/locked"
    chmod 555 "$reachable/locked"
    pack="$tool" expect_refused "a folder the user may not write" "$reachable/locked/Setup.exe" \
        "the output folder is not writable" "${as_nobody[@]}"
    [ "$reachable" = "$work" ] || rm -rf "$reachable"
else
    skip "a folder the user may not write" "cannot run as an unprivileged user here"
fi

if mknod "$work/null" c 1 3 2>/dev/null; then
    expect_refused "a device node" "$work/null" "is a device"
    [ -c "$work/null" ] || fail "a device node: it is no longer a device"
    [ ! -e "$work/null.debug" ] && [ ! -e "$work/null.package.json" ] || fail "a device node: side files were written"
else
    skip "a device node" "mknod is not allowed here"
fi

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
if [ "$tried" -eq 0 ]; then exit 77; fi
echo "$tried output folders refused before the build, each with its cause"
