#!/usr/bin/env bash
# scripts/fresh-debian.sh, which runs as root and mounts, removes only what it
# made and finds its mounts whatever the path holds. debootstrap and chroot
# are stand-ins; the mounts are real, made inside a mount namespace of the
# test's own, so nothing of them reaches the machine.
# Usage: fresh_debian_test.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/../../common.sh"
source_dir="$1" work="$2"
if [ "${FRESH_DEBIAN_TEST_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "needs root (it mounts, as the script does)"; exit 1; }
    exec env FRESH_DEBIAN_TEST_INSIDE=1 unshare --mount --propagation private bash "$0" "$@"
fi
fresh "$work"
script="$source_dir/scripts/fresh-debian.sh"

mkdir -p "$work/bin"
# debootstrap: the folders the script writes into; waits at STOP_AT=debootstrap.
cat >"$work/bin/debootstrap" <<'STAND_IN'
#!/usr/bin/env bash
target="${@: -2:1}"
mkdir -p "$target/etc/apt/sources.list.d" "$target/proc" "$target/sys" "$target/dev" "$target/root"
touch "$target/etc/apt/sources.list"
if [ "${STOP_AT:-}" = debootstrap ]; then echo $$ >"$REACHED"; sleep 60; fi
STAND_IN
# chroot: records the command and what /dev and the root are; waits at STOP_AT=chroot.
cat >"$work/bin/chroot" <<'STAND_IN'
#!/usr/bin/env bash
dev="$(stat -f -c %T "$1/dev")"
[ -c "$1/dev/null" ] && [ -e "$1/dev/ptmx" ] && [ "$(stat -f -c %T "$1/dev/pts")" = devpts ] || dev="$dev, incomplete"
# The system's root is a mount point, as unshare --propagation needs.
mountpoint -q "$1" || dev="$dev, root not a mount point"
for ((i = 1; i <= $#; i++)); do [ "${!i}" != -c ] || { j=$((i + 1)); printf '%s | /dev: %s\n' "${!j}" "$dev" >>"$CHROOT_LOG"; }; done
if [ "${STOP_AT:-}" = chroot ]; then echo $$ >"$REACHED"; sleep 60; fi
exit "${CHROOT_STATUS:-0}"
STAND_IN
chmod +x "$work/bin/debootstrap" "$work/bin/chroot"
export PATH="$work/bin:$PATH" CHROOT_LOG="$work/chroot.log" REACHED="$work/reached"

# The mount points at or below $1, as /proc/self/mounts writes them.
mounts_below() {
    DIR="$1" awk '{ p = $2; gsub(/\\040/, " ", p); gsub(/\\011/, "\t", p); gsub(/\\012/, "\n", p); gsub(/\\134/, "\\", p)
                    if (p == ENVIRON["DIR"] || index(p, ENVIRON["DIR"] "/") == 1) print $2 }' /proc/self/mounts
}
run() {  # the script's exit status; its output in $work/out
    local status=0
    bash "$script" "$@" >"$work/out" 2>&1 </dev/null || status=$?
    return "$status"
}

# A run from start to end, in folders whose paths hold a space, a tab and a
# backslash: the chroot sees a /dev of its own, and nothing is left mounted.
for name in "sp ace" "t"$'\t'"ab" 'back\slash'; do
    folder="$work/$name/system"
    rm -f "$CHROOT_LOG"
    status=0
    run --release bookworm --with clang-14,libclang-rt-14-dev --demo-only "$folder" || status=$?
    [ "$status" = 0 ] || fail "$name: exit $status: $(cat "$work/out")"
    [ -z "$(mounts_below "$folder")" ] || fail "$name: still mounted: $(mounts_below "$folder")"
    [ ! -e "$folder" ] || fail "$name: the system was not removed"
    grep -q '^cd /root/vellumary && apt-get .*install.* "\$@".* | /dev: tmpfs$' "$CHROOT_LOG" ||
        fail "$name: the packages were not installed first, or /dev was not the system's own: $(cat "$CHROOT_LOG")"
    grep -q '^cd /root/vellumary && bash scripts/demo.sh | /dev: tmpfs$' "$CHROOT_LOG" ||
        fail "$name: the demo did not run, or /dev was not the system's own: $(cat "$CHROOT_LOG")"

    # Kept, then made anew by the next run over the same folder.
    run --release bookworm --run true --keep "$folder" || fail "$name: a kept run failed: $(cat "$work/out")"
    [ -f "$folder/.made-by-fresh-debian" ] && [ -z "$(mounts_below "$folder")" ] ||
        fail "$name: a kept system is not marked, or keeps its mounts"
    touch "$folder/left-by-the-user"
    run --release bookworm --run true "$folder" || fail "$name: a run over a kept system failed: $(cat "$work/out")"
    [ ! -e "$folder" ] || fail "$name: the kept system was not removed by the next run"
done

# Killed outright at each stage: the next run over the folder releases what
# the killed one mounted, and ends with nothing mounted and nothing left.
folder="$work/killed run/system"
for stage in debootstrap chroot; do
    rm -f "$REACHED"
    STOP_AT="$stage" bash "$script" --release bookworm --demo-only "$folder" >/dev/null 2>&1 </dev/null &
    killed=$!
    for _ in $(seq 300); do [ ! -s "$REACHED" ] || break; sleep 0.1; done
    [ -s "$REACHED" ] || fail "$stage: the stand-in was never reached"
    kill -9 "$killed"
    wait "$killed" 2>/dev/null || true
    kill -9 "$(cat "$REACHED")" 2>/dev/null || true
    [ "$stage" = debootstrap ] || [ -n "$(mounts_below "$folder")" ] || fail "$stage: the kill left nothing to release"
    run --release bookworm --demo-only "$folder" || fail "after a kill at $stage: exit $?: $(cat "$work/out")"
    [ -z "$(mounts_below "$folder")" ] && [ ! -e "$folder" ] || fail "after a kill at $stage: mounts or files were left"
done

# Folders it did not make are left as they are.
mkdir -p "$work/theirs/full" "$work/theirs/mounted/sub" "$work/theirs/empty"
echo keep >"$work/theirs/full/a-file"
echo keep >"$work/theirs/plain-file"
# name | FOLDER | expected status
refusals=(
    "the checkout|$source_dir|2"
    "the checkout's parent|$source_dir/..|2"
    "a system folder|/usr|2"
    "a folder with files|$work/theirs/full|2"
    "a file|$work/theirs/plain-file|2"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r name path want <<<"$row"
    before="$(ls -la "$path" 2>&1)"
    status=0
    run --release bookworm "$path" || status=$?
    [ "$status" = "$want" ] || fail "$name: exit $status, not $want: $(cat "$work/out")"
    [ "$(ls -la "$path" 2>&1)" = "$before" ] || fail "$name: it changed"
done
[ "$(cat "$work/theirs/full/a-file")" = keep ] || fail "a folder with files lost them"
status=0
run --release bookworm --with 'clang;rm' "$work/new" || status=$?
[ "$status" = 2 ] && [ ! -e "$work/new" ] || fail "a package name that is no name was taken: exit $status"

# Someone else's mount below a folder: refused, with the command that
# releases it, which works as printed.
mount -t tmpfs their-mount "$work/theirs/mounted/sub"
status=0
run --release bookworm "$work/theirs/mounted" || status=$?
[ "$status" = 1 ] || fail "a folder with another's mount: exit $status, not 1"
release="$(sed -n 's/^    umount //p' "$work/out")"
[ -n "$release" ] || fail "no umount command was given: $(cat "$work/out")"
eval "umount $release"
[ -z "$(mounts_below "$work/theirs/mounted")" ] || fail "the command given did not release the mount"
status=0
run --release bookworm --run true "$work/theirs/empty" || status=$?
[ "$status" = 0 ] && [ ! -e "$work/theirs/empty" ] || fail "an empty folder was not taken: exit $status: $(cat "$work/out")"

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "fresh-debian removes only what it made, finds its mounts on any path, and recovers from a kill"
