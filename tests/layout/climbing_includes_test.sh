#!/usr/bin/env bash
# No include climbs with "../": the include roots decide what each layer
# sees, and a relative climb out of a folder would step around them. Reads
# every source the checkout holds (committed or not, ignored files aside) and
# names each offending line.
# Usage: climbing_includes_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
pattern='^[[:space:]]*#[[:space:]]*(include|include_next|import)[[:space:]]*[<"][^>"]*\.\.[/\\]'
sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z -co --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.c' '*.def' '*.rc.in'
    else
        find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \
            -o -name '*.def' -o -name '*.rc.in' \) -print0
    fi
}
found="$(sources | xargs -0 -r grep -snHE "$pattern" || true)"
if [ -n "$found" ]; then
    echo "includes that climb out of their folder with ../ (include by the layer's root instead):"
    echo "$found"
    exit 1
fi
echo "no include climbs with ../"
