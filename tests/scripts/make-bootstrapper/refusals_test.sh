#!/usr/bin/env bash
# make-bootstrapper.sh as a CI script sees it, for the mistakes that are its
# own to refuse: a wrong command line exits 2; an output that would land on
# an input, the checkout or the build trees, a build folder and a package
# inside each other, an order file inside the package, and a path with a
# backslash (which CMake would turn into "/") exit 1 with a
# closing "make-bootstrapper: failed:" line naming the cause, before
# anything is set up or compiled, and leave every file as it was. What the
# tool judges (the package folder, what is at the output) is refused after
# the tool is built: the rebuild test covers it. Stopped while it builds,
# it exits 130 with a closing line saying that nothing was placed.
# Usage: refusals_test.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/../../common.sh"
source_dir="$1" work="$2"
script="$source_dir/scripts/make-bootstrapper.sh"
fresh "$work"
mkdir -p "$work/package/docs" "$work/out" "$work/saved"

printf 'installer stand-in\n' >"$work/package/Vellumary-Installer.exe"
printf 'notes\n' >"$work/package/docs/notes.txt"
printf 'Vellumary-Installer.exe\ndocs/notes.txt\n' >"$work/order.txt"
cp "$work/order.txt" "$work/Setup.exe.debug"
printf 'a file\n' >"$work/a-file"
ln -s package "$work/linked"
printf 'Vellumary-Installer.exe\n' >"$work/package/order-inside.txt"
tracked="$source_dir/demo/package.order"
cp "$tracked" "$work/saved/tracked"

# Anything else the script runs is refused before it, so nothing is built.
refused_without_build() {
    local name="$1"
    [ ! -s "$work/stdout" ] || fail "$name: printed on standard output: $(cat "$work/stdout")"
    [ ! -e "$work/build" ] || fail "$name: a build folder was made"
    rm -rf "$work/build"
    [ -z "$(ls -A "$work/out")" ] || fail "$name: something was written: $(ls -A "$work/out")"
}

# name | expected exit | text the last line holds | arguments (after cd WORK_DIR)
cases=(
    "no arguments|2|--package is required|"
    "unknown option|2|unknown option: --outptu|--package package --outptu x.exe"
    "no output|2|--output is required|--package package"
    "jobs not a number|2|--jobs needs a positive number|--package package --output out/S.exe --jobs 0"
    "output ending in a slash|2|names a folder|--package package --output out/"
    "output is standard output|2|--output -: |--package package --output -"
    "output is the order file|1|is the order file|--package package --order order.txt --output order.txt"
    "debug file would be the order file|1|Setup.exe.debug: is the order file|--package package --order Setup.exe.debug --output Setup.exe"
    "output inside the package|1|inside the package folder|--package package --output package/docs/Setup.exe"
    "output inside the package through a link|1|inside the package folder|--package package --output linked/Setup.exe"
    "output is a file of the checkout|1|is a file of this checkout|--package package --output $tracked"
    "output inside the build trees|1|inside the build folder|--package package --output build/host/Setup.exe --build-dir build"
    "output inside the checkout's build/|1|inside the checkout's build folder|--package package --output $source_dir/build/no-release-here/Setup.exe"
    "output among the checkout's sources|1|is inside this checkout|--package package --output $source_dir/tools/Setup.exe"
    "build folder inside the package|1|the build folder is inside the package folder|--package package --output out/S.exe --build-dir package/build"
    "package inside the build folder|1|the package folder is inside the build folder|--package package --output out/S.exe --build-dir ."
    "order file inside the package|1|the order file is inside the package folder|--package package --order package/order-inside.txt --output out/S.exe"
    "package path with a backslash|1|$work/win\\package: a path holding '\\'|--package win\\package --output out/S.exe"
    "order path with a backslash|1|$work/lists\\order.txt: a path holding '\\'|--package package --order lists\\order.txt --output out/S.exe"
    "build folder with a backslash|1|$work/vendor\\build: a path holding '\\'|--package package --output out/S.exe --build-dir vendor\\build"
    "output with a backslash|1|$work/out\\S.exe: a path holding '\\'|--package package --output out\\S.exe"
    "clean with --replace-signed|2|--replace-signed|--clean --replace-signed --build-dir trees-gone"
    "clean with an output|2|--output|--clean --output out/S.exe --build-dir trees-gone"
    "clean with an order file but no package|2|--order|--clean --order order.txt --build-dir trees-gone"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name want_status want_text arguments <<<"$row"
    status=0
    # shellcheck disable=SC2086  # the arguments hold no spaces
    (cd "$work" && bash "$script" $arguments) >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
    # A usage error is followed by a pointer to --help; a failure ends with its cause.
    if [ "$want_status" -eq 2 ]; then last="$(head -n1 "$work/stderr")"; else last="$(tail -n1 "$work/stderr")"; fi
    [ "$status" -eq "$want_status" ] || fail "$name: exit $status, not $want_status; said: $(cat "$work/stderr")"
    case "$last" in *"$want_text"*) ;; *) fail "$name: the line is not about \"$want_text\": $last" ;; esac
    if [ "$want_status" -eq 1 ]; then
        case "$last" in "make-bootstrapper: failed: "*) ;; *) fail "$name: no closing failure line: $last" ;; esac
    fi
    refused_without_build "$name"
    cmp -s "$work/order.txt" "$work/Setup.exe.debug" || fail "$name: the order file changed"
    if ! cmp -s "$tracked" "$work/saved/tracked"; then
        fail "$name: the checkout's file changed"
        cp "$work/saved/tracked" "$tracked"
    fi
done
[ -z "$(find "$work" -name '*.tmp-*')" ] || fail "temporary files were left: $(find "$work" -name '*.tmp-*')"
[ ! -e "$work/package/build" ] && [ ! -e "$work/.lock" ] && [ ! -e "$source_dir/build/no-release-here" ] \
    && [ ! -e "$source_dir/tools/Setup.exe" ] \
    || fail "a refused build folder or output was made"

# --clean removes only folders a build made (known by their mark), names
# each, says when there was nothing, and with --package only what was packed
# for it.
trees="$work/trees"
mkdir -p "$trees/host" "$trees/bootstrapper/generated" "$trees/tryout" "$trees/notes"
touch "$trees/host/vellumary-build-tree.txt" "$trees/bootstrapper/vellumary-build-tree.txt"
printf 'package %s\norder none\n' "$work/package" >"$trees/bootstrapper/vellumary-package.txt"
printf 'packed\n' >"$trees/bootstrapper/generated/embedded_package.xz"
printf 'linked\n' >"$trees/bootstrapper/vellumary-setup.linked.exe"
printf 'mine\n' >"$trees/tryout/keep.txt"
clean() {
    (cd "$work" && bash "$script" --clean --build-dir trees "$@") >"$work/stdout" 2>"$work/stderr" </dev/null \
        || fail "clean $*: exit $?: $(cat "$work/stderr")"
}
clean --package a-file
grep -q "^make-bootstrapper: nothing was packed for $work/a-file in $trees$" "$work/stdout" \
    && [ -f "$trees/bootstrapper/generated/embedded_package.xz" ] \
    || fail "clean, another package: $(cat "$work/stdout")"
clean --package package --order a-file
[ -f "$trees/bootstrapper/generated/embedded_package.xz" ] \
    || fail "clean, another order file removed something: $(cat "$work/stdout")"
clean --package package
[ ! -e "$trees/bootstrapper/generated" ] && [ ! -e "$trees/bootstrapper/vellumary-setup.linked.exe" ] \
    && [ -f "$trees/bootstrapper/vellumary-build-tree.txt" ] \
    && [ -d "$trees/host" ] \
    && grep -q "^make-bootstrapper: removed what was packed for $work/package from $trees/bootstrapper$" "$work/stdout" \
    || fail "clean, the package's own: $(cat "$work/stdout")"
clean
[ ! -e "$trees/host" ] && [ ! -e "$trees/bootstrapper" ] && [ -f "$trees/tryout/keep.txt" ] && [ -d "$trees/notes" ] \
    && grep -q "^make-bootstrapper: removed $trees/host$" "$work/stdout" \
    && grep -q "^make-bootstrapper: left $trees/tryout: not a build tree" "$work/stdout" \
    || fail "clean, every tree: $(cat "$work/stdout")"
clean
[ "$(tail -n1 "$work/stdout")" = "make-bootstrapper: $trees: no build trees" ] || fail "clean, nothing there: $(cat "$work/stdout")"

# A clean of a mistyped build folder, or of one that holds no build tree
# (only a maintainer's files, a folder under a tree's name without the
# mark), makes and leaves nothing there: no lock file, no folder, not even a
# changed time.
snapshot() {
    (cd "$1" && find . -printf '%p %y %s %m %T@\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}
mkdir -p "$work/unrelated/host" "$work/unrelated/setup-old"
printf 'mine\n' >"$work/unrelated/notes.txt"
printf 'mine\n' >"$work/unrelated/host/keep.txt"
touch -d '2020-01-01' "$work/unrelated" "$work/unrelated/host" "$work/unrelated/setup-old"
before="$(snapshot "$work/unrelated")"
for arguments in "" "--package package" "--package package --order order.txt"; do
    # shellcheck disable=SC2086  # the arguments hold no spaces
    clean $arguments --build-dir unrelated
    [ "$(snapshot "$work/unrelated")" = "$before" ] || fail "clean $arguments of an unrelated folder changed it"
    # shellcheck disable=SC2086
    clean $arguments --build-dir no/such/trees
    [ ! -e "$work/no" ] || fail "clean $arguments of a missing folder made $(find "$work/no")"
done

# Stopped (SIGTERM, as Ctrl-C's SIGINT, which a script started in the
# background cannot trap) while the build-step tool builds: exit 130 and one
# closing line saying that nothing was placed.
release="$(mktemp -d)"
printf 'the previous release\n' >"$release/Setup.exe"
(cd "$work" && exec setsid bash "$script" --package package --output "$release/Setup.exe" --build-dir stopped \
    --jobs 1) >"$work/stdout" 2>"$work/stderr" </dev/null &
stopped=$!
for _ in $(seq 600); do
    ! grep -q "building the build-step tool" "$work/stderr" || break
    sleep 0.1
done
kill -TERM -- "-$stopped" 2>/dev/null || fail "stopped: the build was not running to stop"
status=0
wait "$stopped" || status=$?
[ "$status" -eq 130 ] \
    && [ "$(tail -n1 "$work/stderr")" = "make-bootstrapper: interrupted: nothing was placed: $release/Setup.exe is as it was" ] \
    && [ "$(cat "$release/Setup.exe")" = "the previous release" ] \
    || fail "stopped: exit $status, last line: $(tail -n1 "$work/stderr")"
rm -rf "$release"

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "${#cases[@]} mistakes refused before any build, with the exit code a CI script expects"
