#!/usr/bin/env bash
# Builds the fuzz targets (the "fuzz" preset: the set-up's clang, libFuzzer, ASan and
# UBSan) and runs each: first every kept regression input once, then
# generated inputs for a fixed time from the committed seeds and what earlier
# runs found interesting (build/fuzz/corpus). A failure leaves its input in
# build/fuzz/findings and fails the run.
#
#   bash scripts/fuzz.sh [--seconds N] [TARGET...]   default: 20 seconds each, every target
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds=20
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --seconds=*) seconds="${1#*=}"; shift ;;
        -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
if [ ${#targets[@]} -eq 0 ]; then
    for folder in tests/fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
clang_version="$(sed -n 's|.*/clang++-\([0-9][0-9]*\))$|\1|p' build/deps/clang-toolchain.cmake 2>/dev/null || true)"
symbolizer="$(command -v "llvm-symbolizer-$clang_version" || command -v llvm-symbolizer || true)"
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

status=0
for target in "${targets[@]}"; do
    binary="build/fuzz/fuzz-targets/$target"
    if [ ! -x "$binary" ]; then
        echo "fuzz: no target named $target" >&2
        status=1
        continue
    fi
    findings="build/fuzz/findings/$target"
    work="build/fuzz/corpus/$target"
    mkdir -p "$findings" "$work"
    options=(-timeout=10 -rss_limit_mb=2048 "-artifact_prefix=$findings/")
    [ -f "tests/fuzz/dictionaries/$target.dict" ] && options+=("-dict=tests/fuzz/dictionaries/$target.dict")

    regressions=(tests/fuzz/regressions/"$target"/*)
    if [ -e "${regressions[0]}" ]; then
        if ! "$binary" "${options[@]}" "${regressions[@]}" >"$findings/regressions.log" 2>&1; then
            echo "fuzz: $target: a kept regression input fails again; see $findings/regressions.log" >&2
            status=1
            continue
        fi
    fi
    started=$SECONDS
    if "$binary" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        "$work" "tests/fuzz/corpus/$target" >"$findings/run.log" 2>&1; then
        runs="$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$findings/run.log" | grep -o '[0-9]*$' || true)"
        echo "fuzz: $target: clean, ${runs:-?} inputs in $((SECONDS - started)) s"
    else
        echo "fuzz: $target: FAILED; the input is in $findings/, the report in $findings/run.log" >&2
        grep -m3 -E 'property failed|ERROR: (AddressSanitizer|libFuzzer)|runtime error' "$findings/run.log" >&2 || true
        echo "fuzz: once fixed, keep the input as tests/fuzz/regressions/$target/<what it found>" >&2
        status=1
    fi
done
exit "$status"
