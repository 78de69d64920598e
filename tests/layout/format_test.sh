#!/usr/bin/env bash
# Every C++ source the repository holds is as clang-format leaves it under the
# project's .clang-format, so the formatting applied once stays true. Only
# what git tracks counts (a clean clone checks the same files as a working
# copy); outside a checkout, every source but the build tree's. Names each
# file that is not formatted and shows how it would change.
# Usage: format_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

formatter="${CLANG_FORMAT:-clang-format}"
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "$formatter not found (bash scripts/setup.sh installs it)"
    exit 1
fi
# Without the configuration clang-format falls back to a built-in style and
# every file would be judged by the wrong rules.
if [ ! -f .clang-format ]; then
    echo "no .clang-format in $PWD"
    exit 1
fi
# A configuration this formatter cannot read would make every file look
# unformatted; say so once instead.
if ! "$formatter" --style=file --dump-config >/dev/null; then
    echo "$formatter cannot read .clang-format"
    exit 1
fi

sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z -- '*.cpp' '*.hpp'
    else
        find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0
    fi
}

files=()
while IFS= read -r -d '' file; do
    files+=("${file#./}")
done < <(sources)
if [ ${#files[@]} -eq 0 ]; then
    echo "no C++ source found in $PWD"
    exit 1
fi

# clang-format goes on past a file that fails and reports each violation as
# "FILE:LINE:COLUMN: error: ... [-Wclang-format-violations]", FILE as given.
unformatted=()
if ! report="$("$formatter" --style=file --dry-run --Werror "${files[@]}" 2>&1)"; then
    mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/\1/p' \
        <<<"$report" | sort -u)
    # A failure that names no file is no verdict on the formatting.
    if [ ${#unformatted[@]} -eq 0 ]; then
        echo "$formatter failed over the sources:"
        echo "$report"
        exit 1
    fi
fi

version="$("$formatter" --version)"
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "${#unformatted[@]} of ${#files[@]} C++ sources are not formatted ($version); run clang-format -i on them:"
    printf '  %s\n' "${unformatted[@]}"
    for file in "${unformatted[@]}"; do
        "$formatter" --style=file "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - || true
    done
    exit 1
fi
echo "all ${#files[@]} C++ sources are formatted ($version)"
