#!/usr/bin/env bash
# Builds the bootstrapper for a package folder of your own: only the build-step
# tool and the bootstrapper, in build trees of their own under build/vendor,
# so the demo and test configuration (build/host, build/windows) stays as it
# is. A rebuild repacks exactly when the folder or the order file changed.
set -euo pipefail

usage() {
    cat <<'TEXT'
usage: bash scripts/make-bootstrapper.sh --package DIR [--order FILE] --output FILE
                                         [--build-dir DIR] [--jobs N]

Builds the bootstrapper that carries the package folder DIR and writes it to
FILE, with beside it FILE.package.json, the record of what was packed (the
same text `vellumary-pack inspect --json FILE` prints). Relative paths are
taken from the folder you run this in.

  --package DIR    the package folder, laid out as the cache directory, with
                   Vellumary-Installer.exe at its top
  --order FILE     the stored order, one relative path per line; keep it
                   outside DIR (inside, it would be packed and shipped)
  --output FILE    where the bootstrapper goes (for example Vellumary-Setup.exe)
  --build-dir DIR  the build trees (default: build/vendor in the checkout;
                   one tree per package folder and order file)
  --jobs N         parallel compile jobs (default: the number of processors)
  --help           this text

The result is checked before it is written: `vellumary-pack verify` proves
the package as the bootstrapper's --verify-package does.
Exit status: 0 done; 1 the build or the check failed; 2 the command line is wrong.
TEXT
}

fail_usage() {
    echo "make-bootstrapper: $1" >&2
    echo "Try 'bash scripts/make-bootstrapper.sh --help' for more information." >&2
    exit 2
}

# A path given by the caller, made absolute against the caller's folder and
# tidied ("." and ".." folded) without resolving links: the build step
# refuses a linked package folder, and one folder gets one build tree however
# it is spelled. CMake would split a path at ";".
absolute() {
    case "$1" in
        *';'*) echo "make-bootstrapper: $1: a path holding ';' cannot be handed to CMake; rename it" >&2; exit 1 ;;
    esac
    realpath -ms -- "$1"
}

package="" order="" output="" build_dir="" jobs="$(nproc)"
while [ $# -gt 0 ]; do
    option="$1"
    case "$option" in
        --help|-h) usage; exit 0 ;;
        --package|--order|--output|--build-dir|--jobs)
            [ $# -ge 2 ] && [ -n "$2" ] || fail_usage "$option needs a value"
            case "$option" in
                --package) package="$(absolute "$2")" || exit 1 ;;
                --order) order="$(absolute "$2")" || exit 1 ;;
                --output) output="$(absolute "$2")" || exit 1 ;;
                --build-dir) build_dir="$(absolute "$2")" || exit 1 ;;
                --jobs) jobs="$2" ;;
            esac
            shift 2 ;;
        *) fail_usage "unknown option: $option" ;;
    esac
done
[ -n "$package" ] || fail_usage "--package is required"
[ -n "$output" ] || fail_usage "--output is required"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail_usage "--jobs needs a positive number"
[ -d "$package" ] || { echo "make-bootstrapper: $package: the package folder does not exist" >&2; exit 1; }
if [ -n "$order" ]; then
    [ -f "$order" ] || { echo "make-bootstrapper: $order: the order file does not exist" >&2; exit 1; }
    case "$(realpath -m "$order")/" in
        "$(realpath -m "$package")"/*)
            echo "make-bootstrapper: $order: the order file is inside the package folder; keep it outside, or it is packed and shipped to every user" >&2
            exit 1 ;;
    esac
fi
case "$(realpath -m "$output")" in
    "$(realpath -m "$package")"/*)
        echo "make-bootstrapper: $output: the output is inside the package folder, where the next build would pack it" >&2
        exit 1 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${build_dir:-$root/build/vendor}"
bash "$root/scripts/setup.sh" >&2

mkdir -p "$build_dir"
# One build at a time per build folder: two runs would share the host tool's tree.
exec 9>"$build_dir/.lock"
flock 9

host="$build_dir/host"
pack="$host/tools/pack/vellumary-pack"
echo "make-bootstrapper: building the build-step tool" >&2
# Both trees are the presets' builds (CMakePresets.json), placed elsewhere.
cmake -S "$root" --preset host -B "$host" >/dev/null
cmake --build "$host" --target vellumary-pack -j "$jobs" >&2

# One tree per package folder and order file, so switching between packages
# rebuilds neither from scratch.
key="$(printf '%s\n%s\n' "$package" "$order" | sha256sum | cut -c1-16)"
tree="$build_dir/setup-$key"
echo "make-bootstrapper: building the bootstrapper in $tree" >&2
cmake -S "$root" --preset windows -B "$tree" "-DVELLUMARY_PACK_TOOL=$pack" \
    "-DVELLUMARY_PACKAGE_DIR=$package" "-DVELLUMARY_PACKAGE_ORDER=$order" >/dev/null
cmake --build "$tree" --target vellumary-setup -j "$jobs" >&2

built="$tree/vellumary-setup.exe"
record="$tree/generated/embedded_package.json"
"$pack" verify "$built" >&2
if ! "$pack" inspect --json "$built" | cmp -s - "$record"; then
    echo "make-bootstrapper: $built: the image does not hold the package just packed" >&2
    exit 1
fi

# Both land under their final names only complete.
mkdir -p "$(dirname "$output")"
trap 'rm -f "$output.tmp-$$" "$output.package.json.tmp-$$"' EXIT
cp "$built" "$output.tmp-$$"
cp "$record" "$output.package.json.tmp-$$"
mv -f "$output.tmp-$$" "$output"
mv -f "$output.package.json.tmp-$$" "$output.package.json"
echo "make-bootstrapper: wrote $output (package $(sed -n 's/^  "package_id": "\([0-9a-f]*\)",$/\1/p' "$record")) and $output.package.json"
