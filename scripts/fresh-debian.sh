#!/usr/bin/env bash
# Runs the README's two commands as a new user would, on a fresh Debian system
# made with debootstrap from this machine's configured Debian mirror: the
# committed HEAD of this checkout is cloned into it and the commands run there
# inside a chroot. Needs root and debootstrap (scripts/setup.sh installs it).
# Nothing of this machine changes but FOLDER, which is made anew, and the
# mounts the chroot needs (/proc, /sys, /dev), which are removed at the end.
#
#   bash scripts/fresh-debian.sh [--release trixie|bookworm] [--demo-only] [--keep] [FOLDER]
#
# --release    the Debian release to make (default: trixie, Debian 13)
# --demo-only  run the demo command only, not the test command
# --keep       leave FOLDER in place afterwards (it is removed by default)
# FOLDER       default: build/fresh-RELEASE in this checkout
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

release=trixie
demo_only=0
keep=0
folder=""
while [ $# -gt 0 ]; do
    case "$1" in
        --release) release="${2:?--release needs a name}"; shift 2 ;;
        --release=*) release="${1#*=}"; shift ;;
        --demo-only) demo_only=1; shift ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "fresh-debian: unknown option $1" >&2; exit 2 ;;
        *) [ -z "$folder" ] || { echo "fresh-debian: one FOLDER only" >&2; exit 2; }; folder="$1"; shift ;;
    esac
done
case "$release" in
    bookworm|trixie) ;;
    *) echo "fresh-debian: --release is bookworm or trixie, not $release" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-debian: needs root (debootstrap, chroot and mounts)" >&2
    exit 2
fi
if ! command -v debootstrap >/dev/null; then
    echo "fresh-debian: debootstrap is not installed (bash scripts/setup.sh installs it)" >&2
    exit 2
fi
folder="$(realpath -m "${folder:-$root/build/fresh-$release}")"
case "$folder" in
    /|/bin|/boot|/dev|/etc|/home|/lib*|/opt|/proc|/root|/run|/sbin|/srv|/sys|/tmp|/usr|/var|"$root")
        echo "fresh-debian: $folder is not a folder to make anew" >&2; exit 2 ;;
esac

# The archive mirrors this machine uses (deb822 .sources or sources.list).
mirror_of() {  # $1: the path the mirror's URI ends with (debian or debian-security)
    local want="$1" f uri=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri="$(awk -v want="$want" 'BEGIN{RS=""} /Types:[^\n]*deb/ {
                 n = split($0, lines, "\n")
                 for (i = 1; i <= n; i++) if (lines[i] ~ /^URIs:/) {
                     k = split(lines[i], words, /[ \t]+/)
                     for (j = 2; j <= k; j++) if (words[j] ~ ("/" want "/?$")) { print words[j]; exit }
                 } }' "$f")"
        [ -z "$uri" ] || { echo "$uri"; return; }
    done
    if [ -f /etc/apt/sources.list ]; then
        awk -v want="$want" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ ("^[a-z]+://.*/" want "/?$")) { print $i; exit } }' \
            /etc/apt/sources.list
    fi
}
mirror="$(mirror_of debian)"
security="$(mirror_of debian-security)"
if [ -z "$mirror" ]; then
    echo "fresh-debian: no Debian mirror is configured in /etc/apt to make the system from" >&2
    exit 1
fi

mounted_below() {
    awk -v dir="$folder" '$2 == dir || index($2, dir "/") == 1 { print $2 }' /proc/self/mounts
}
release_mounts() {
    # Processes left inside (a Wine server) keep their files open; end them first.
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$folder" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
    done
    mounted_below | sort -r | while read -r m; do umount -R "$m" 2>/dev/null || umount -l "$m" || true; done
}
if [ -n "$(mounted_below)" ]; then
    echo "fresh-debian: something is mounted below $folder; unmount it first" >&2
    exit 1
fi
remove_folder() {
    # Never remove a tree while the host's /dev or /proc is bound inside it.
    if [ -n "$(mounted_below)" ]; then
        echo "fresh-debian: $folder still has mounts; left in place" >&2
        return 1
    fi
    rm -rf --one-file-system "$folder"
}
finish() {
    local status=$?
    release_mounts
    if [ "$keep" -eq 0 ]; then remove_folder || status=1; fi
    exit "$status"
}

head="$(git -C "$root" rev-parse --short HEAD)"
[ -z "$(git -C "$root" status --porcelain)" ] ||
    echo "fresh-debian: the checkout has uncommitted changes; they are not part of the try (HEAD $head is)" >&2

remove_folder
mkdir -p "$folder"
trap finish EXIT
trap 'exit 130' INT TERM

echo "fresh-debian: making Debian $release in $folder from $mirror"
started=$SECONDS
log="$(mktemp)"
debootstrap --variant=minbase --include=ca-certificates,git "$release" "$folder" "$mirror" >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    rm -f "$log"
    exit 1
}
rm -f "$log"
# The sources a new installation of that release has: the release, its updates
# and its security archive.
{
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$mirror" "$release" "$release"
    if [ -n "$security" ]; then
        printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
            "$security" "$release"
    fi
} >"$folder/etc/apt/sources.list.d/debian.sources"
rm -f "$folder/etc/apt/sources.list"
cp /etc/resolv.conf "$folder/etc/resolv.conf"

mount -t proc proc "$folder/proc"
mount -t sysfs sysfs "$folder/sys"
mount --rbind /dev "$folder/dev"
mount --make-rslave "$folder/dev"

git clone --quiet --no-hardlinks "$root" "$folder/root/vellumary"
echo "fresh-debian: HEAD $head cloned into /root/vellumary; system made in $(( (SECONDS - started) / 60 )) min"

in_chroot() {
    chroot "$folder" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/vellumary && $1" </dev/null
}
status=0
step=$SECONDS
echo "== bash scripts/demo.sh (Debian $release)"
in_chroot 'bash scripts/demo.sh' || status=1
echo "fresh-debian: the demo command took $(( (SECONDS - step) / 60 )) min (set-up and build included)"
if [ "$demo_only" -eq 0 ]; then
    step=$SECONDS
    echo "== bash scripts/test.sh (Debian $release)"
    in_chroot 'bash scripts/test.sh' || status=1
    echo "fresh-debian: the test command took $(( (SECONDS - step) / 60 )) min"
fi
echo "fresh-debian: $([ "$status" -eq 0 ] && echo passed || echo FAILED) on Debian $release in $(( (SECONDS - started) / 60 )) min"
exit "$status"
