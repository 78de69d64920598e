#!/usr/bin/env bash
# A maintainer's build killed (SIGKILL to the whole build) at each step after
# the bootstrapper's compile: the link, the debug file, the strip and the
# padding, each before its tool runs, with its output half written, and once
# its tool has finished; and the package's packing before each rename that
# puts one of its files in place but the first, and after the last. The
# moment is reached through stand-ins for the tools (kill_at_step.sh) and a
# stand-in for rename(2) preloaded into the build (kill_at_rename.c), not a
# timer. After each kill, the release is the
# previous one, the build tree's shipped image and debug file are each either
# the previous build's or the new one's whole, and the next build succeeds
# with the bytes an uninterrupted build of the same content gives. The build
# tree stays in WORK_DIR/build between runs, configured with the stand-ins,
# so only the first run builds from scratch.
# Usage: interrupted_build_test.sh SOURCE_DIR INSTALLER.exe WORK_DIR
source "$(dirname "$0")/../../common.sh"
source_dir="$1" installer="$2" work="$3"
stand_in="$(cd "$(dirname "$0")" && pwd)/kill_at_step.sh"
rm -rf "$work/package" "$work/out" "$work/tools" "$work/reference" "$work"/*.log "$work/killed"
mkdir -p "$work/package/docs" "$work/tools" "$work/reference"
# Releases are refused inside the checkout's build/, where WORK_DIR lies.
outside="$(mktemp -d)"
trap 'rm -rf "$outside"' EXIT
ln -s "$outside" "$work/out"

# The stand-ins come first on the path the build's first configuration
# searches, so the tree keeps them (by path) for every later build.
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objcopy python3; do
    real="$(command -v "$tool")"
    # (Python as it runs, not a launcher that looks for it on the path again.)
    [ "$tool" != python3 ] || real="$(python3 -c 'import sys; print(sys.executable)')"
    printf '#!/usr/bin/env bash\nexec bash %q %q "$@"\n' "$stand_in" "$real" >"$work/tools/$tool"
    chmod +x "$work/tools/$tool"
done
cc -shared -fPIC -O2 -o "$work/tools/kill_at_rename.so" "$(dirname "$stand_in")/kill_at_rename.c" -ldl \
    || { fail "the rename stand-in does not compile"; exit 1; }

cp "$installer" "$work/package/Vellumary-Installer.exe"
head -c 100000 /dev/urandom >"$work/package/data.bin"
printf 'Vellumary-Installer.exe\ndata.bin\ndocs/notes.txt\n' >"$work/order.txt"
content() { printf '%s notes\n' "$1" >"$work/package/docs/notes.txt"; }

tree="$work/build/bootstrapper"
release=(Setup.exe Setup.exe.debug Setup.exe.package.json)
# Builds with the stand-ins on the path; $1 names the log, $2 (when given) is
# the step and moment to kill the build at. Its own session, so the kill
# reaches the whole build and nothing of this test. Returns the exit status.
build() {
    local status=0
    (cd "$work" && PATH="$work/tools:$PATH" LD_PRELOAD="$work/tools/kill_at_rename.so" \
        VELLUMARY_KILL_AT="${2:-}" VELLUMARY_KILL_MARK="$work/killed" \
        setsid --fork --wait bash "$source_dir/scripts/make-bootstrapper.sh" --package package --order order.txt \
        --output out/Setup.exe --build-dir build --jobs 2) >"$work/$1.log" 2>&1 </dev/null || status=$?
    return "$status"
}
# Whether file $1 holds the bytes of the reference $2 (a content name) for
# the release file $3.
is_reference() { cmp -s "$1" "$work/reference/$2.$3"; }

# The uninterrupted builds of two contents: what every build after a kill
# must give again.
for name in first second; do
    content "$name"
    build "$name" || { cat "$work/$name.log"; fail "$name: the uninterrupted build failed"; exit 1; }
    for file in "${release[@]}"; do cp "$work/out/$file" "$work/reference/$name.$file"; done
done
cmp -s "$work/reference/first.Setup.exe" "$work/reference/second.Setup.exe" \
    && fail "the two contents gave one image"
[ $(($(stat -c %s "$work/reference/second.Setup.exe") % 8)) -eq 0 ] || fail "the uninterrupted image is not padded"

# Each kill switches the content, so that every step has something to do.
built=second
for at in "pack 2" "pack 3" "pack 4" "pack done" \
    "link start" "link writing" "link done" "debug start" "debug writing" "debug done" \
    "strip start" "strip writing" "strip done" "pad start" "pad writing" "pad done"; do
    next=first
    [ "$built" = first ] && next=second
    content "$next"
    rm -f "$work/killed"
    name="${at// /-}"
    status=0
    build "killed-at-$name" "$at" || status=$?
    if [ ! -f "$work/killed" ] || [ "$status" -eq 0 ]; then
        tail -n 5 "$work/killed-at-$name.log"
        fail "$at: the build was not killed there (exit $status)"
        [ "$status" -ne 0 ] || built="$next"
        continue
    fi
    for file in "${release[@]}"; do
        is_reference "$work/out/$file" "$built" "$file" || fail "$at: the release's $file changed"
    done
    for file in vellumary-setup.exe:Setup.exe vellumary-setup.exe.debug:Setup.exe.debug; do
        in_tree="$tree/${file%%:*}"
        [ ! -e "$in_tree" ] || is_reference "$in_tree" "$built" "${file#*:}" || is_reference "$in_tree" "$next" "${file#*:}" \
            || fail "$at: the tree's ${file%%:*} is neither the previous build's nor the new one ($(stat -c %s "$in_tree") bytes)"
    done
    failed_before=$failures
    if build "after-$name"; then
        for file in "${release[@]}"; do
            is_reference "$work/out/$file" "$next" "$file" \
                || fail "$at: the next build's $file differs from an uninterrupted build's"
        done
    else
        tail -n 5 "$work/after-$name.log"
        fail "$at: the next build failed"
    fi
    built="$next"
    # A moment that failed leaves a tree that would fail the moments after it
    # too: the package's files are removed from it and it is built again, so
    # that each moment is judged alone.
    if [ "$failures" -ne "$failed_before" ]; then
        (cd "$work" && bash "$source_dir/scripts/make-bootstrapper.sh" --clean --package package --build-dir build) \
            >"$work/cleaned-$name.log" 2>&1
        build "recovered-$name" && is_reference "$work/out/Setup.exe" "$next" Setup.exe \
            || { fail "$at: a clean build of the package's files did not recover"; break; }
    fi
done

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "killed at 16 moments of the build; each next build gave an uninterrupted build's bytes"
