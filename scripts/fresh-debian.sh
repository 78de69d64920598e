#!/usr/bin/env bash
# Runs the README's two commands as a new user would, on a fresh Debian system
# made with debootstrap from this machine's configured Debian mirror: the
# committed HEAD of this checkout is cloned into it and the commands run there
# inside a chroot. Needs root and debootstrap (scripts/setup.sh installs it).
#
#   bash scripts/fresh-debian.sh [--release trixie|bookworm] [--with PKG,...]
#                                [--demo-only | --run COMMAND] [--keep] [FOLDER]
#
# --release    the Debian release to make (default: trixie, Debian 13)
# --with       packages installed in the new system before anything runs, so
#              it starts as a machine that already holds them (for instance
#              clang-14,libclang-rt-14-dev)
# --demo-only  run the demo command only, not the test command
# --run        run COMMAND in the checkout instead of the two commands
# --keep       leave the system in place afterwards (it is removed by default)
# FOLDER       where the system is made: a new or empty folder, or one this
#              script made before (it carries a mark), which is removed and
#              made anew. Default: build/fresh-RELEASE in this checkout.
#
# Nothing of this machine changes but FOLDER and the mounts the chroot needs:
# /proc, /sys, and a /dev of its own (a small tmpfs with the usual device
# nodes and a private pts instance, never a bind of the machine's /dev, so
# removing the folder by hand cannot reach the machine's devices). The mounts
# are removed at the end; after a run that was killed outright, the next run
# over the same folder removes them first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
MARK=.made-by-fresh-debian

usage_error() {
    echo "fresh-debian: $1" >&2
    exit 2
}
release=trixie
demo_only=0
keep=0
folder=""
run=""
with=()
while [ $# -gt 0 ]; do
    case "$1" in
        --release) release="${2:?--release needs a name}"; shift 2 ;;
        --release=*) release="${1#*=}"; shift ;;
        --with) IFS=, read -ra more <<<"${2:?--with needs package names}"; with+=("${more[@]}"); shift 2 ;;
        --with=*) IFS=, read -ra more <<<"${1#*=}"; with+=("${more[@]}"); shift ;;
        --run) run="${2:?--run needs a command}"; shift 2 ;;
        --demo-only) demo_only=1; shift ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) usage_error "unknown option $1" ;;
        *) [ -z "$folder" ] || usage_error "one FOLDER only"; folder="$1"; shift ;;
    esac
done
case "$release" in
    bookworm|trixie) ;;
    *) usage_error "--release is bookworm or trixie, not $release" ;;
esac
for package in "${with[@]}"; do
    [[ "$package" =~ ^[a-z0-9][a-z0-9+.-]+(:[a-z0-9]+)?$ ]] || usage_error "--with takes Debian package names, not '$package'"
done
[ -z "$run" ] || [ "$demo_only" -eq 0 ] || usage_error "--run and --demo-only exclude each other"
if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-debian: needs root (debootstrap, chroot and mounts)" >&2
    exit 2
fi
if ! command -v debootstrap >/dev/null; then
    echo "fresh-debian: debootstrap is not installed (bash scripts/setup.sh installs it)" >&2
    exit 2
fi
[ -n "$folder" ] || folder="$root/build/fresh-$release"
folder="$(realpath -m -- "$folder")"
case "$folder" in
    /|/bin|/boot|/dev|/etc|/home|/lib*|/media|/mnt|/opt|/proc|/root|/run|/sbin|/srv|/sys|/tmp|/usr|/var)
        usage_error "$folder is a system folder; name a new folder for the system" ;;
esac
if [ "$folder" = "$root" ] || [[ "$root" == "$folder"/* ]]; then
    usage_error "$folder holds this checkout; name a new folder for the system"
fi
if [ -e "$folder" ] && [ ! -d "$folder" ]; then
    usage_error "$folder is not a folder"
fi

# The mount points at or below FOLDER, the deepest (the last mounted) first.
# /proc/self/mounts writes a space in a path as \040, a tab as \011, a newline
# as \012 and a backslash as \134; each is turned back before comparing.
mounts=()
find_mounts() {
    local device point rest decoded
    mounts=()
    while read -r device point rest; do
        printf -v decoded '%b' "${point//\\/\\0}"
        if [ "$decoded" = "$folder" ] || [[ "$decoded" == "$folder"/* ]]; then
            mounts=("$decoded" "${mounts[@]}")
        fi
    done </proc/self/mounts
}
# What to run by hand to release them.
print_umounts() {
    local m
    for m in "${mounts[@]}"; do printf '    umount %q\n' "$m" >&2; done
}
# Ends what runs inside the system (a Wine server keeps its files open), then
# unmounts what is mounted there. Only ever called for a folder this script made.
release_mounts() {
    local p m
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" != "$folder" ] || kill -9 "${p#/proc/}" 2>/dev/null || true
    done
    find_mounts
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
    find_mounts
    if [ ${#mounts[@]} -gt 0 ]; then
        echo "fresh-debian: these mounts below $folder could not be released; run, then try again:" >&2
        print_umounts
        echo "fresh-debian: do not remove $folder while they are there" >&2
        return 1
    fi
}
# Removes the folder only when this script made it and nothing is mounted below.
remove_folder() {
    [ -f "$folder/$MARK" ] || return 0
    release_mounts || return 1
    rm -rf --one-file-system -- "$folder"
}

# What is at FOLDER decides what may happen to it.
if [ -d "$folder" ]; then
    if [ -f "$folder/$MARK" ]; then
        remove_folder || exit 1
    else
        find_mounts
        if [ ${#mounts[@]} -gt 0 ]; then
            echo "fresh-debian: $folder was not made by this script and has mounts below it; left as it is." >&2
            echo "fresh-debian: to release them, run:" >&2
            print_umounts
            echo "fresh-debian: do not remove $folder while they are there" >&2
            exit 1
        fi
        if [ -n "$(ls -A -- "$folder")" ]; then
            usage_error "$folder is not empty and was not made by this script; name a new or empty folder"
        fi
    fi
fi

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

finish() {
    local status=$?
    if [ "$keep" -eq 0 ]; then
        remove_folder || status=1
    else
        release_mounts || status=1
    fi
    exit "$status"
}

head="$(git -C "$root" rev-parse --short HEAD)"
[ -z "$(git -C "$root" status --porcelain)" ] ||
    echo "fresh-debian: the checkout has uncommitted changes; they are not part of the try (HEAD $head is)" >&2

# The mark comes first, so a run killed at any later point leaves a folder
# the next run knows as its own.
mkdir -p -- "$folder"
echo "made by scripts/fresh-debian.sh; removed by its next run over this folder" >"$folder/$MARK"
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

# The system's root is a mount point of its own, as a machine's root is: a
# program that makes a mount namespace of its own (unshare --propagation)
# needs one. Private, so nothing mounted below it reaches the machine's
# other mount namespaces.
mount --bind "$folder" "$folder"
mount --make-private "$folder"
mount -t proc proc "$folder/proc"
mount -t sysfs sysfs "$folder/sys"
# A /dev of the system's own: the nodes programs open, shared memory for
# Wine, and a pts instance for programs that want a terminal.
mount -t tmpfs -o mode=755,nosuid,size=256m fresh-debian-dev "$folder/dev"
for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    read -r name major minor <<<"$node"
    mknod -m 666 "$folder/dev/$name" c "$major" "$minor"
done
ln -s /proc/self/fd "$folder/dev/fd"
ln -s /proc/self/fd/0 "$folder/dev/stdin"
ln -s /proc/self/fd/1 "$folder/dev/stdout"
ln -s /proc/self/fd/2 "$folder/dev/stderr"
mkdir -m 1777 "$folder/dev/shm"
mkdir "$folder/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 fresh-debian-pts "$folder/dev/pts"
ln -s pts/ptmx "$folder/dev/ptmx"

git clone --quiet --no-hardlinks "$root" "$folder/root/vellumary"

in_chroot() {  # $1: a shell command run in the checkout; the rest: its arguments
    local command="$1"
    shift
    chroot "$folder" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/vellumary && $command" fresh-debian "$@" </dev/null
}
if [ ${#with[@]} -gt 0 ]; then
    echo "fresh-debian: installing ${with[*]} first"
    in_chroot 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null' \
        "${with[@]}"
fi
echo "fresh-debian: HEAD $head cloned into /root/vellumary; system made in $(( (SECONDS - started) / 60 )) min"

status=0
timed() {  # $1: what is run, for the report; $2: the command
    local step=$SECONDS
    echo "== $2 (Debian $release)"
    in_chroot "$2" || status=1
    echo "fresh-debian: $1 took $(( (SECONDS - step) / 60 )) min"
}
if [ -n "$run" ]; then
    timed "the command" "$run"
else
    timed "the demo command (set-up and build included)" "bash scripts/demo.sh"
    [ "$demo_only" -eq 1 ] || timed "the test command" "bash scripts/test.sh"
fi
echo "fresh-debian: $([ "$status" -eq 0 ] && echo passed || echo FAILED) on Debian $release in $(( (SECONDS - started) / 60 )) min"
exit "$status"
