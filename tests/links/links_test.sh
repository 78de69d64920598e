#!/usr/bin/env bash
# Links and mounts on real disk, refused by the real bootstrapper. Wine reports
# a Unix symlink to a folder, and the root of a mounted file system, as a
# reparse point to a path query, as Windows does for a directory link and for
# a volume mounted on a folder. Each shape below is laid out on the prefix's
# C: drive (Z:\ is itself a link, to /) once with the link or mount and once
# with a plain folder in its place holding the same things:
#   - with the link: the run fails with the link text on standard error,
#     starts no installer, and leaves every item of the shape (the link's
#     target and the folders around it) exactly as it was;
#   - with the plain folder: the run succeeds, the installer starts and the
#     cache ends up holding the package.
# Every run carries a tool flag, so a failure goes to standard error and never
# waits on a message box. Prints what Wine reports for each shape's item.
# Usage: links_test.sh SETUP.exe RUN_AS_USER.exe ATTRIBUTES_PROBE.exe PACKAGE_DIR
source "$(dirname "$0")/../common.sh"
setup="$1" run_as_user="$2" probe="$3" package="$4"

base="${WINEPREFIX:?}/drive_c/vellumary-test/links"
base_w='C:\vellumary-test\links'
# Where a run left its pieces outside the drive, so a killed run's leftovers
# are found by the next one.
outside_note="$base.outside"
link_text="$(printf '\u0645\u0633\u06cc\u0631 \u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647 \u0644\u06cc\u0646\u06a9 \u062f\u0627\u0631\u062f.')"

# Mounts first, innermost first, so that nothing is removed inside a mounted
# file system and no mount outlives the test; rm never follows a link.
clean_up() {
    local mount_point
    findmnt -rn -o TARGET | { grep -F "$base/" || true; } | sort -r | while read -r mount_point; do
        umount "$mount_point" || umount -l "$mount_point"
    done
    if [ -f "$outside_note" ]; then
        rm -rf --one-file-system -- "$(cat "$outside_note")"
        rm -f "$outside_note"
    fi
    rm -rf --one-file-system -- "$base"
}
clean_up
trap clean_up EXIT
trap 'exit 130' INT TERM
mkdir -p "$base/reports"
outside="$(mktemp -d /tmp/vellumary-links.XXXXXX)"
echo "$outside" >"$outside_note"

setup_w="$(winepath -w "$setup" 2>/dev/null)"
windows_path() {
    local relative="${1#"$base"/}"
    printf '%s\\%s' "$base_w" "${relative//\//\\}"
}

# Runs the bootstrapper as a user whose LOCALAPPDATA is $1 (a Unix path under
# $base); sets code, out, err and report (the stand-in installer's report file,
# which exists only when an installer was started).
run_setup() {
    local name="$2"
    report="$base/reports/$name"
    rm -f "$report"
    code=0
    wine "$run_as_user" "$(windows_path "$1")" "$(windows_path "$report")" "$setup_w" \
        --package-info >"$base/reports/$name.out" 2>"$base/reports/$name.err" </dev/null || code=$?
    out="$(cat "$base/reports/$name.out")"
    err="$(cat "$base/reports/$name.err")"
}

# Every item below the folders, without following links: type, size, times of
# change and link target. Any write, rename, new or removed item shows.
snapshot() {
    find "$@" -printf '%p|%y|%s|%T@|%C@|%l\n' | sort
}

# A first run on a fresh profile gives the package id and a complete cache
# for the shapes to start from.
mkdir -p "$base/seed/Local"
run_setup "$base/seed/Local" seed
[ "$code" -eq 0 ] || {
    echo "the first run failed ($code): $err"
    exit 1
}
id="$(ls "$base/seed/Local/Vellumary/Installer")"
seed_cache="$base/seed/Local/Vellumary/Installer/$id"
diff -r "$package" "$seed_cache" >/dev/null || {
    echo "the first run's cache differs from the package"
    exit 1
}

# name | LOCALAPPDATA below the profile | the item that is a link, a mount or a
# plain folder | what the profile holds beforehand | where the link points
shapes=(
    "local-app-data|Local|Local|cache|drive"
    "above-local-app-data|profile/AppData/Local|profile|folders|drive"
    "vellumary-folder|Local|Local/Vellumary|folders|drive"
    "installer-folder|Local|Local/Vellumary/Installer|folders|drive"
    "package-id-folder|Local|Local/Vellumary/Installer/$id|cache|drive"
    "inside-complete-cache|Local|Local/Vellumary/Installer/$id/payload/mt5|cache|drive"
    "inside-partial-cache|Local|Local/Vellumary/Installer/$id/payload/mt5|cache-without-mt5|drive"
    "outside-the-drive|Local|Local|folders|outside"
    "volume-on-local-app-data|Local|Local|folders|mount"
)

# Lays a shape out in $dir/profile: first all plain, then (for "link") the
# item moved to a folder elsewhere and a link put in its place, or a file
# system mounted on it and the item's things copied into it.
lay_out() {
    local dir="$1" local_app_data="$2" item="$3" holds="$4" where="$5" mode="$6"
    mkdir -p "$dir/profile/$local_app_data" "$dir/profile/$item"
    case "$holds" in
    cache | cache-without-mt5)
        mkdir -p "$dir/profile/$local_app_data/Vellumary/Installer"
        cp -a "$seed_cache" "$dir/profile/$local_app_data/Vellumary/Installer/"
        ;;
    esac
    if [ "$holds" = cache-without-mt5 ]; then
        rm -rf "$dir/profile/$local_app_data/Vellumary/Installer/$id/payload/mt5"
        mkdir "$dir/profile/$local_app_data/Vellumary/Installer/$id/payload/mt5"
    fi
    [ "$mode" = link ] || return 0
    case "$where" in
    drive) target="$dir/elsewhere/target" ;;
    outside) target="$outside/$(basename "$dir")/target" ;;
    mount)
        mv "$dir/profile/$item" "$dir/aside"
        mkdir "$dir/profile/$item"
        if ! mount -t tmpfs vellumary-links "$dir/profile/$item" 2>"$dir.mount"; then
            mount_unavailable="$(cat "$dir.mount")"
            return 0
        fi
        cp -a "$dir/aside/." "$dir/profile/$item/"
        rm -rf "$dir/aside"
        target=""
        return 0
        ;;
    esac
    mkdir -p "$(dirname "$target")"
    mv "$dir/profile/$item" "$target"
    ln -s "$target" "$dir/profile/$item"
}

# Everything is laid out first and probed in one go: each start of Wine costs
# far more than the runs themselves.
mount_unavailable=""
declare -A targets
laid_out=()
probed=()
for shape in "${shapes[@]}"; do
    IFS='|' read -r name local_app_data item holds where <<<"$shape"
    for mode in link plain; do
        target=""
        lay_out "$base/$name-$mode" "$local_app_data" "$item" "$holds" "$where" "$mode"
        if [ -n "$mount_unavailable" ]; then
            echo "SKIP $name: cannot mount here: $mount_unavailable"
            continue 2
        fi
        targets[$name]="$target"
    done
    laid_out+=("$shape")
    probed+=("$(windows_path "$base/$name-link/profile/$item")" "$(windows_path "$base/$name-plain/profile/$item")")
done
wine "$probe" "${probed[@]}" </dev/null | tr -d '\r' | cut -f2- | tr '\t' ' ' >"$base/reports/attributes"

echo "shape | item | with the link: path query; handle | plain: path query; handle"
line=0
for shape in "${laid_out[@]}"; do
    IFS='|' read -r name local_app_data item holds where <<<"$shape"
    link_attributes="$(sed -n "$((line + 1))p" "$base/reports/attributes")"
    plain_attributes="$(sed -n "$((line + 2))p" "$base/reports/attributes")"
    line=$((line + 2))
    echo "$name | $item | $link_attributes | $plain_attributes"

    # With the link: what the shape is made of, the profile with the link or
    # mount and the link's target with the folder around it, stays as it was.
    dir="$base/$name-link"
    watched=("$dir")
    [ "$where" = outside ] && watched+=("$(dirname "${targets[$name]}")")
    [[ "$link_attributes" == "query 0x00000410 "* ]] || fail "$name: Wine no longer reports the link as a reparse point"
    before="$(snapshot "${watched[@]}")"
    run_setup "$dir/profile/$local_app_data" "$name-link"
    [ "$code" -eq 1 ] || fail "$name: exit code $code with the link, expected 1"
    [ "$err" = "$link_text" ] || fail "$name: standard error with the link: $err"
    [ -z "$out" ] || fail "$name: something wrote to standard output: ${out%%$'\n'*}"
    [ ! -e "$report" ] || fail "$name: an installer was started through the link"
    after="$(snapshot "${watched[@]}")"
    [ "$before" = "$after" ] || fail "$name: the run changed the shape:" $'\n' \
        "$(diff <(echo "$before") <(echo "$after") || true)"

    # With a plain folder holding the same: the run succeeds.
    dir="$base/$name-plain"
    [[ "$plain_attributes" == "query 0x00000010 "* ]] || fail "$name: the plain folder is not reported as one"
    run_setup "$dir/profile/$local_app_data" "$name-plain"
    [ "$code" -eq 0 ] || fail "$name: exit code $code with a plain folder: $err"
    [ -z "$err" ] || fail "$name: standard error with a plain folder: $err"
    [[ "$out" == "stand-in installer"* ]] || fail "$name: the installer did not run with a plain folder"
    [ -e "$report" ] || fail "$name: the installer did not report with a plain folder"
    diff -r "$package" "$dir/profile/$local_app_data/Vellumary/Installer/$id" >/dev/null ||
        fail "$name: the cache does not hold exactly the package after a plain run"
done

if [ "$failures" -eq 0 ] && [ -n "$mount_unavailable" ]; then
    exit 77
fi
[ "$failures" -eq 0 ]
