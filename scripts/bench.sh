#!/usr/bin/env bash
# Benchmarks the bootstrapper under Wine against references measured in the
# same run, and writes a markdown report (stdout and build/bench/report.md).
#
#   bash scripts/bench.sh [--rounds N] [--content realistic|wine-pe] [--baseline FILE]
#       a package of the shipped shape, made on the spot under build/bench
#       (default 7 rounds). --content realistic (the default) compresses like
#       the shipped stream, about 3.8:1; wine-pe is the earlier 5.66:1 content,
#       kept so that figures stay comparable across the change.
#       --baseline: the summary.json of an earlier run (build/bench/summary.json
#       is written by every run), whose peak memory this run must not exceed.
#   bash scripts/bench.sh --smoke        the demo package, 1 round: proves that
#                                        the benchmark works; its figures mean nothing
#
# Everything lives in build/bench (and the Wine prefix build/bench-wineprefix);
# nothing outside them is built or changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

usage="usage: bash scripts/bench.sh [--smoke] [--rounds N] [--content realistic|wine-pe] [--baseline FILE]"
smoke=0
rounds=7
content=realistic
baseline=()
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) smoke=1; rounds=1 ;;
        --rounds) rounds="$2"; shift ;;
        --content)
            case "${2:-}" in
                realistic|wine-pe) content="$2" ;;
                *) echo "$usage" >&2; exit 2 ;;
            esac
            shift ;;
        --baseline) baseline=(--baseline "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"); shift ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done

bash scripts/setup.sh >&2

bench="$root/build/bench"
jobs=2
source scripts/lib/wine_prefix.sh
[ -f "$root/build/bench-wineprefix/system.reg" ] || echo "bench: initialising the Wine prefix" >&2
wine_prefix_init "$root/build/bench-wineprefix"

# The liblzma the product linked before (Debian 12's), built with the same
# flags, for the benchmark alone: its decoder is timed beside the product's.
previous_lzma="$bench/deps/liblzma-previous-mingw"
VELLUMARY_BUILD_DIR="$root/build" bash scripts/liblzma-mingw.sh third_party/liblzma-previous.sha256 "$previous_lzma"

source scripts/lib/pack_tool.sh
# One benchmark at a time: two would build in the same trees and time each other.
pack_tool_lock "$bench" "bench: waiting for another benchmark in $bench to finish"
echo "bench: building the build-step tool and the benchmark's programs" >&2
# The bootstrappers are the presets' builds (CMakePresets.json), placed here.
pack_tool_configure "$root" "$bench/host" >/dev/null
pack_tool_build "$bench/host" "$jobs" >/dev/null
pack="$(pack_tool_in "$bench/host")"
# The benchmark's programs are the windows-bench preset's build, placed here.
cmake --preset windows-bench -B "$bench/tools" "-DVELLUMARY_PACK_TOOL=$pack" "-DVELLUMARY_WINEPREFIX=$WINEPREFIX" \
    "-DVELLUMARY_LZMA_PREVIOUS_PREFIX=$previous_lzma" >/dev/null
cmake --build "$bench/tools" --target bench_programs -j "$jobs" >/dev/null

# Configures and builds one bootstrapper: $1 build dir, $2 extra C++ flags,
# then the package options.
build_setup() {
    local dir="$1" flags="$2"; shift 2
    cmake --preset windows -B "$dir" "-DCMAKE_CXX_FLAGS=$flags" \
        "-DVELLUMARY_PACK_TOOL=$pack" "-DVELLUMARY_WINEPREFIX=$WINEPREFIX" "$@" >/dev/null
}

if [ "$smoke" -eq 1 ]; then
    out="$bench/smoke"
    content=demo
    package_options=("-DVELLUMARY_PACKAGE_DIR=" "-DVELLUMARY_PACKAGE_ORDER=")
    package_dir="$out/setup/demo-package"
else
    out="$bench"
    # One folder per content: switching back and forth makes neither again.
    package="$bench/package-$content"
    package_options=("-DVELLUMARY_PACKAGE_DIR=$package/package" "-DVELLUMARY_PACKAGE_ORDER=$package/package.order")
    package_dir="$package/package"
fi

echo "bench: building the bootstrapper and its instrumented copy" >&2
build_setup "$out/setup" "" "${package_options[@]}"
build_setup "$out/setup-profile" "-DVELLUMARY_PROFILE" "${package_options[@]}"
if [ "$smoke" -eq 0 ] && [ ! -f "$package/complete" ]; then
    echo "bench: making the package of the shipped shape" >&2
    cmake --build "$out/setup" --target Vellumary-Installer -j "$jobs" >/dev/null
    python3 bench/make_package.py --out "$package" --installer "$out/setup/Vellumary-Installer.exe" \
        --icon-tool resources/icon/draw_icon.py --content "$content"
fi
cmake --build "$out/setup" --target vellumary-setup -j "$jobs" >/dev/null
cmake --build "$out/setup-profile" --target vellumary-setup -j "$jobs" >/dev/null

python3 bench/run_bench.py --bench-dir "$out" --rounds "$rounds" $([ "$smoke" -eq 1 ] && echo --smoke) \
    --setup "$out/setup/vellumary-setup.exe" --profile-setup "$out/setup-profile/vellumary-setup.exe" \
    --generated "$out/setup/generated" --package-dir "$package_dir" --tools "$bench/tools/bench" \
    --wineprefix "$WINEPREFIX" --report "$out/report.md" --content "$content" "${baseline[@]}"
