#!/usr/bin/env bash
# Builds the bootstrapper for a package folder of your own: only the build-step
# tool and the bootstrapper, in build trees of their own under build/vendor,
# so the demo and test configuration (build/host, build/windows) stays as it
# is. The bootstrapper's code is compiled once per build folder; a package
# adds its packed stream and a link. A rebuild repacks exactly when the
# content of the folder or of the order file changed, wherever it lies.
set -euo pipefail

usage() {
    cat <<'TEXT'
usage: bash scripts/make-bootstrapper.sh --package DIR [--order FILE] --output FILE
                                         [--build-dir DIR] [--jobs N] [--replace-signed]
                                         [--pkcs11-module MODULE --key URI [--certificate FILE]
                                          | --pkcs12 FILE] [--pin-file FILE|-]
                                         [--timestamp-url URL] [--ca-file FILE]
       bash scripts/make-bootstrapper.sh --clean [--package DIR [--order FILE]] [--build-dir DIR]

Builds the bootstrapper that carries the package folder DIR and writes it to
FILE, with beside it FILE.package.json, the record of what was packed (the
same text `vellumary-pack inspect --json FILE` prints), and FILE.debug, the
debug file for crash analysis (keep it with the release; do not ship it).
Relative paths are taken from the folder you run this in. A path holding
'\' is refused (use '/'), and so is ';' in any but --output's (CMake would
take such paths apart).

  --package DIR    the package folder, laid out as the cache directory, with
                   Vellumary-Installer.exe at its top
  --order FILE     the stored order, one relative path per line; keep it
                   outside DIR (inside, it would be packed and shipped)
  --output FILE    where the bootstrapper goes (for example Vellumary-Setup.exe);
                   refused when it names a folder, "-", an input (the order
                   file, anything inside DIR, the build folder), a place
                   inside this checkout, a path whose parent is not a folder
                   or a folder that cannot be written, or a signed executable
                   (unless --replace-signed)
  --build-dir DIR  the build trees (default: build/vendor in the checkout):
                   the build-step tool's and the bootstrapper's, compiled
                   once and shared by every package; neither inside DIR nor
                   holding it
  --jobs N         parallel compile jobs (default: the number of processors)
  --replace-signed replace a signed release at FILE (its signature is lost;
                   without this, a signed FILE is refused before the build)
  --pkcs11-module MODULE, --key URI
                   sign the release with a key on a token: the token's
                   PKCS#11 module and the key's pkcs11: URI; the certificate
                   is the one on the token beside the key, or
  --certificate FILE  the key's certificate from a file
  --pkcs12 FILE    sign with a PKCS#12 file instead (tests, internal signers)
  --pin-file FILE  the token's PIN or the PKCS#12 password, its first line;
                   - reads it from standard input (never give it on the
                   command line)
  --timestamp-url URL  an RFC 3161 time-stamp server for the signature
  --ca-file FILE   the authorities the signature's chains must lead to
                   (default: the system's)
                   A signed release is signed and verified before it is
                   placed: nothing unsigned takes FILE's name, and a failed
                   signing leaves the previous release as it was.
  --clean          remove the build trees instead of building: every tree in
                   the build folder (only folders a build made), or with
                   --package only what was packed for that package folder
                   (with --order, for that order file only)
  --help           this text

The result is checked before it is written: `vellumary-pack verify` proves
the package as the bootstrapper's --verify-package does. A second build with
the same build folder waits for the first.

Exit status:
  0  written and verified (or, with --clean, removed)
  1  the package was refused or the build failed; the last line,
     "make-bootstrapper: failed: ...", names the file and the cause
  2  the command line is wrong
  130 interrupted (Ctrl-C or SIGTERM); the last line says whether the
     release was placed
TEXT
}

fail_usage() {
    echo "make-bootstrapper: $1" >&2
    echo "Try 'bash scripts/make-bootstrapper.sh --help' for more information." >&2
    exit 2
}

# Every exit 1 ends with this line, so a CI log's last line says what failed.
failed() {
    echo "make-bootstrapper: failed: $1" >&2
    exit 1
}

# A path given by the caller, made absolute against the caller's folder and
# tidied ("." and ".." folded) without resolving links: the build step
# refuses a linked package folder, and one folder gets one build tree however
# it is spelled.
absolute() {
    realpath -ms -- "$1"
}

# The path with every link that exists on it resolved, for comparing places.
resolved() {
    realpath -m -- "$1"
}

# Whether path $1 is $2 or lies below it (both resolved).
is_within() {
    case "$1/" in "$2"/*) return 0 ;; esac
    return 1
}

package="" order="" output="" build_dir="" jobs="$(nproc)" clean=0 replace_signed=()
# The signing's options, passed on to the tool as given (files made
# absolute); the tool judges them.
signing=() pin_from_stdin=0
while [ $# -gt 0 ]; do
    option="$1"
    case "$option" in
        --help|-h) usage; exit 0 ;;
        --clean) clean=1; shift ;;
        --replace-signed) replace_signed=(--replace-signed); shift ;;
        --package|--order|--output|--build-dir|--jobs)
            [ $# -ge 2 ] && [ -n "$2" ] || fail_usage "$option needs a value"
            case "$option" in
                --package) package="$(absolute "$2")" ;;
                --order) order="$(absolute "$2")" ;;
                --output)
                    # A trailing slash names a folder, which realpath would hide.
                    case "$2" in */) fail_usage "--output $2: names a folder; name the file to write" ;; esac
                    # Three files are written, so standard output cannot be one.
                    [ "$2" != - ] || fail_usage "--output -: the release is three files, not standard output; name the file to write"
                    output="$(absolute "$2")" ;;
                --build-dir) build_dir="$(absolute "$2")" ;;
                --jobs) jobs="$2" ;;
            esac
            shift 2 ;;
        --pkcs11-module|--key|--certificate|--pkcs12|--pin-file|--timestamp-url|--ca-file)
            [ $# -ge 2 ] && [ -n "$2" ] || fail_usage "$option needs a value"
            case "$option:$2" in
                --pin-file:-) signing+=("$option" -); pin_from_stdin=1 ;;
                --key:*|--timestamp-url:*) signing+=("$option" "$2") ;;
                *) signing+=("$option" "$(absolute "$2")") ;;
            esac
            shift 2 ;;
        *) fail_usage "unknown option: $option" ;;
    esac
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail_usage "--jobs needs a positive number"
if [ "$clean" -eq 1 ]; then
    [ -z "$output" ] || fail_usage "--clean builds nothing; leave out --output"
    [ "${#replace_signed[@]}" -eq 0 ] || fail_usage "--clean builds nothing; leave out --replace-signed"
    [ "${#signing[@]}" -eq 0 ] || fail_usage "--clean builds nothing; leave out the signing options"
    [ -n "$package" ] || [ -z "$order" ] || fail_usage "--order with --clean needs --package"
else
    [ -n "$package" ] || fail_usage "--package is required"
    [ -n "$output" ] || fail_usage "--output is required"
fi
# CMake would split a path at ";", and takes "\" for a Windows separator,
# turning it into "/": the build would then look for a folder nobody typed.
for path in "$package" "$order" "$build_dir"; do
    case "$path" in
        *';'*) failed "$path: a path holding ';' cannot be handed to CMake; rename it" ;;
        *\\*) failed "$path: a path holding '\\' cannot be handed to CMake, which reads it as a folder separator; rename it or use '/'" ;;
    esac
done
# Here "\" is no separator: "dist\Setup.exe" would be one file of that name
# in the current folder, a Windows habit that misplaces the release.
case "$output" in
    *\\*) failed "$output: a path holding '\\' names one file with a backslash in its name, not a folder; use '/'" ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/pack_tool.sh"
build_dir="${build_dir:-$root/build/vendor}"
host="$build_dir/host"
pack="$(pack_tool_in "$host")"
# One bootstrapper tree for every package: the code is compiled once, and a
# package brings only its packed stream, its description and a link. The
# note says which package folder and order file its packed files are for.
tree="$build_dir/bootstrapper"
tree_note="$tree/vellumary-package.txt"
note_of() {
    printf 'package %s\norder %s\n' "$1" "${2:-none}"
}
# Whether the note $1 is for package folder $2 and, when $3 is given, that
# order file.
note_is_for() {
    [ -f "$1" ] || return 1
    [ "$(sed -n 1p "$1")" = "package $2" ] || return 1
    [ -z "$3" ] || [ "$(sed -n 2p "$1")" = "order $3" ]
}

# One build at a time per build folder: two runs would share its trees.
lock_build_dir() {
    pack_tool_lock "$build_dir" "make-bootstrapper: waiting for another build in $build_dir to finish" \
        || failed "$build_dir: cannot create the build folder"
}

if [ "$clean" -eq 1 ]; then
    # What there is to remove: with --package whether the shared tree packed
    # it ($packed_here); otherwise every tree a build made. Looked at before
    # the lock, so a mistyped or unrelated folder gets no lock file, and again
    # under it, since a build that held the lock may have changed the folder.
    find_trees() {
        packed_here=0 trees=()
        if [ -n "$package" ]; then
            if pack_tool_is_tree "$tree" && note_is_for "$tree_note" "$package" "$order"; then packed_here=1; fi
        else
            for t in "$host" "$tree" "$build_dir/tryout"; do
                if pack_tool_is_tree "$t"; then trees+=("$t"); fi
            done
        fi
    }
    find_trees
    if [ "$packed_here" -eq 1 ] || [ ${#trees[@]} -gt 0 ]; then
        lock_build_dir
        find_trees
    fi
    if [ -n "$package" ]; then
        # What was packed for the package lives in the shared tree's
        # generated files and images (the linked one, the shipped one and its
        # debug file).
        if [ "$packed_here" -eq 1 ]; then
            rm -rf -- "$tree/generated" "$tree"/vellumary-setup.* "$tree_note" \
                || failed "$tree: cannot remove what was packed for $package"
            echo "make-bootstrapper: removed what was packed for $package from $tree"
        else
            echo "make-bootstrapper: nothing was packed for $package${order:+ with $order} in $build_dir"
        fi
        exit 0
    fi
    for t in ${trees[@]+"${trees[@]}"}; do
        rm -rf -- "$t" || failed "$t: cannot remove the build tree"
        echo "make-bootstrapper: removed $t"
    done
    # Only folders a build made, known by their mark: whatever else sits in
    # the build folder, or a folder that happens to bear a tree's name, stays.
    for t in "$host" "$tree" "$build_dir/tryout"; do
        if [ -d "$t" ] && [ ! -L "$t" ] && ! pack_tool_is_tree "$t"; then
            echo "make-bootstrapper: left $t: not a build tree (no $pack_tool_mark_name in it)"
        fi
    done
    [ ${#trees[@]} -gt 0 ] || echo "make-bootstrapper: $build_dir: no build trees"
    exit 0
fi

package_real="$(resolved "$package")"
# A build folder inside the package would be packed and shipped, and a
# package inside the build folder is where builds write: both refused before
# anything is made.
build_real="$(resolved "$build_dir")"
! is_within "$build_real" "$package_real" \
    || failed "$build_dir: the build folder is inside the package folder, where its trees would be packed and shipped; put it elsewhere"
! is_within "$package_real" "$build_real" \
    || failed "$package: the package folder is inside the build folder $build_dir, where builds write; move it out"
if [ -n "$order" ]; then
    ! is_within "$(resolved "$order")" "$package_real" \
        || failed "$order: the order file is inside the package folder; keep it outside, or it is packed and shipped to every user"
fi

# What one build writes: the bootstrapper and, beside it, its record and its
# debug file. None may land on an input or inside anything a build reads.
# What is at those names and what their folder allows is the tool's to judge
# (place-release --check-only, below).
record_out="$output.package.json"
debug_out="$output.debug"
tracked_in_checkout() {
    git -C "$root" ls-files --error-unmatch -- "$1" >/dev/null 2>&1
}
for target in "$output" "$record_out" "$debug_out"; do
    real="$(resolved "$target")"
    ! is_within "$real" "$package_real" \
        || failed "$target: the output is inside the package folder, where the next build would pack it"
    [ -z "$order" ] || [ "$real" != "$(resolved "$order")" ] \
        || failed "$target: is the order file; the build would overwrite it"
    ! is_within "$real" "$(resolved "$build_dir")" \
        || failed "$target: is inside the build folder $build_dir, which builds rewrite and --clean removes"
    ! is_within "$real" "$(resolved "$root/.git")" || failed "$target: is inside the checkout's .git folder"
    if is_within "$real" "$(resolved "$root")" && tracked_in_checkout "$real"; then
        failed "$target: is a file of this checkout; the build would overwrite it"
    fi
done
# Below the checkout's build/ is where the demo and the tests build and a
# fresh checkout starts empty: a release there is lost with them.
# Anywhere else in the checkout, a release sits among the sources, where a
# clean-up (git clean) or a fresh clone loses it.
for target in "$output" "$record_out" "$debug_out"; do
    ! is_within "$(resolved "$target")" "$(resolved "$root/build")" \
        || failed "$target: is inside the checkout's build folder $root/build, which the demo, the tests and builds rewrite"
    ! is_within "$(resolved "$target")" "$(resolved "$root")" \
        || failed "$target: is inside this checkout $root, among its sources, where a clean-up or a fresh clone loses it; put the release outside the checkout"
done

# Anything else that stops the script is a failed build too, never exit 2.
set -E
trap 'failed "an unexpected step failed (make-bootstrapper.sh line $LINENO)"' ERR

# Ctrl-C (or SIGTERM) ends with one line saying whether the release was
# placed. The tool lets an interrupted placing finish its renames, so the
# output then holds either the previous release or this build's image.
placing=before
output_before=""
file_identity() { stat -c '%d:%i' -- "$1" 2>/dev/null || echo none; }
interrupted() {
    trap - INT TERM
    local said_placed="nothing was placed: $output is as it was"
    # The placing renames a new file onto the output's name, so the name
    # points at another file once the release is placed (signed or not).
    if [ "$placing" = done ] || { [ "$placing" = running ] && [ "$(file_identity "$output")" != "$output_before" ]; }; then
        said_placed="the release was placed at $output"
    fi
    echo "make-bootstrapper: interrupted: $said_placed" >&2
    exit 130
}
trap interrupted INT TERM

started=$SECONDS
# A PIN on standard input is read now, before any step could read it, and
# kept only in this shell: it reaches the tool through a pipe.
pin=""
if [ "$pin_from_stdin" -eq 1 ]; then
    IFS= read -r pin || [ -n "$pin" ] || failed "standard input: no PIN or password given (--pin-file -)"
fi
bash "$root/scripts/setup.sh" --build-only >&2 || failed "scripts/setup.sh --build-only could not set up the build"

lock_build_dir

# Standard output carries only the summary; every step's lines go to standard
# error. The closing line of a failure quotes the tool's last line when the
# tool refused (it names the file and the cause), and otherwise names the
# step whose lines are above.
echo "make-bootstrapper: building the build-step tool" >&2
# Both trees are the presets' builds (CMakePresets.json), placed elsewhere.
pack_tool_configure "$root" "$host" >&2 || failed "configuring the build-step tool failed (its lines are above)"
pack_tool_build "$host" "$jobs" >&2 || failed "building the build-step tool failed (its lines are above)"

# The lines of the step running now, kept so that the closing line of a
# failure can quote the tool's last one, which names the file and the cause.
# They live in the tool's tree, under the build folder's lock: a build
# killed outright leaves them there for the next to replace, and --clean
# removes them with the tree.
said="$host/make-bootstrapper-lines"
rm -rf -- "$said" && mkdir -- "$said" || failed "$said: cannot create the folder for the steps' lines"
trap 'rm -rf -- "$said"' EXIT

# Runs a step with its lines (both streams) passed on to standard error as
# they come and kept in $said/lines. Returns the step's exit status.
relayed() {
    "$@" 2>&1 | tee "$said/lines" >&2
    return "${PIPESTATUS[0]}"
}

# Closes a failed step of the tool, whose exit status is $2: its last line,
# which names the file and the cause, then which of the tool's steps said so
# ($1).
tool_failed() {
    local line
    line="$(tail -n1 -- "$said/lines")"
    line="${line#vellumary-pack: }"
    [ -n "$line" ] || line="it said nothing"
    if [ "$2" -eq 1 ]; then failed "$line ($1)"; fi
    failed "$line ($1, exit code $2)"
}

# What is at the output, refused before the bootstrapper's build: the tool
# places the release, so the tool checks.
status=0
relayed "$pack" place-release --check-only --output "$output" "${replace_signed[@]}" ${signing[@]+"${signing[@]}"} \
    || status=$?
[ "$status" -eq 0 ] || tool_failed "the output, refused by vellumary-pack place-release --check-only" "$status"

# Every refusal that needs only the folder's names and sizes and the order
# file, in a moment, before the bootstrapper's build is configured or compiled.
# Its warnings are the folder's, given here once: the build's packing is
# told not to repeat them.
order_args=()
[ -z "$order" ] || order_args=(--order "$order")
status=0
relayed "$pack" check --input "$package" "${order_args[@]}" || status=$?
[ "$status" -eq 0 ] || tool_failed "the package $package, refused by vellumary-pack check" "$status"

echo "make-bootstrapper: building the bootstrapper in $tree" >&2
mkdir -p "$tree" && pack_tool_mark "$tree" || failed "$tree: cannot create the bootstrapper's build tree"
note_of "$package" "$order" >"$tree_note" || failed "$tree_note: cannot write which package the tree packs"
# Configured on every build, for the package of this one: only the package's
# step reads these values, so the compiled code stays as it is, and a folder
# of unchanged content (even at another path) packs and links nothing.
cmake -S "$root" --preset windows -B "$tree" "-DVELLUMARY_PACK_TOOL=$pack" \
    "-DVELLUMARY_PACKAGE_DIR=$package" "-DVELLUMARY_PACKAGE_ORDER=$order" -DVELLUMARY_PACKAGE_WARNINGS=OFF >&2 \
    || failed "configuring the bootstrapper's build failed (its lines are above)"

# A failed step of the package in the build leaves its exit status and its
# lines here (cmake/kept_failure.sh); any other failure of the build does not.
step_failure="$tree/generated/package-step-failure.txt"
# Closes a failed build ($1 names what it built): the package's step that
# failed, quoting the tool's last line, or else the build itself.
build_failed() {
    if [ -f "$step_failure" ]; then
        local tool_status
        tool_status="$(head -n1 -- "$step_failure")"
        tail -n +2 -- "$step_failure" >"$said/lines"
        tool_failed "the package $package, by vellumary-pack while the bootstrapper's build packed it" "$tool_status"
    fi
    failed "$1 failed (its lines are above)"
}
# The package's steps (its listing and its packing) first, as a target of
# their own, then the rest, so the exit status of each says which failed.
rm -f -- "$step_failure" || failed "$step_failure: cannot remove the last build's failure"
cmake --build "$tree" --target vellumary_package_packed -j "$jobs" >&2 || build_failed "packing the package $package"
cmake --build "$tree" --target vellumary-setup -j "$jobs" >&2 || build_failed "building the bootstrapper"

built="$tree/vellumary-setup.exe"
record="$tree/generated/embedded_package.json"
debug="$tree/vellumary-setup.exe.debug"
status=0
relayed "$pack" verify "$built" || status=$?
[ "$status" -eq 0 ] || tool_failed "the built bootstrapper, refused by vellumary-pack verify" "$status"

# The three files land as one set, once the tool has found that they belong
# together (the record is the image's, the debug file the one its link
# names); a placing that was interrupted is finished by the next.
status=0
output_before="$(file_identity "$output")"
placing=running
relayed "$pack" place-release --image "$built" --record "$record" --debug "$debug" --output "$output" \
    "${replace_signed[@]}" ${signing[@]+"${signing[@]}"} < <(printf '%s\n' "$pin") || status=$?
[ "$status" -eq 0 ] || tool_failed "the release was not placed, refused by vellumary-pack place-release" "$status"
placing=done

elapsed=$((SECONDS - started))
status=0
summary="$("$pack" inspect --summary "$output" 2>"$said/lines")" || status=$?
if [ "$status" -ne 0 ]; then
    cat -- "$said/lines" >&2
    tool_failed "written, but vellumary-pack inspect --summary could not read it back" "$status"
fi
if [ "$elapsed" -ge 60 ]; then took="$((elapsed / 60)) min $((elapsed % 60)) s"; else took="$elapsed s"; fi
# The tool's lines are commands as bash reads them (quoted where a path
# needs it), so a maintainer can paste them whatever the checkout's path holds.
printf '%s\n' "make-bootstrapper: wrote $summary" \
    "  beside it     ${record_out##*/} (the record), ${debug_out##*/} (the debug file: keep it, do not ship it)" \
    "  took          $took" \
    "  vellumary-pack  $(printf '%q' "$pack")" \
    "  from anywhere   bash $(printf '%q' "$root/scripts/vellumary-pack") inspect $(printf '%q' "$output")" \
    "                  (or verify, diff, verify-folder; --help lists every command)"
