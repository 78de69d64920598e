# The clang the fuzz targets build with, chosen by whether it can build the
# code: the newest installed clang-N at or above the minimum that has its
# libFuzzer runtime (libclang-rt-N-dev), else the newest such pair the archive
# offers. An older clang on the machine is left alone, neither used nor
# removed. Sourced by scripts/setup.sh; dpkg-query and apt-cache are the only
# commands it asks, so a test can stand in for both.

# The minimum, from the one file that states it (and why).
clang_minimum() {  # $1: the checkout
    sed -n 's/^\([0-9][0-9]*\)$/\1/p' "$1/cmake/clang_minimum.txt"
}

# One "N clang" or "N runtime" line per clang-N and libclang-rt-N-dev.
clang_parts_installed() {
    dpkg-query -W -f='${Package} ${Status}\n' 'clang-[0-9]*' 'libclang-rt-[0-9]*-dev' 2>/dev/null |
        sed -n -e 's/^clang-\([0-9][0-9]*\) install ok installed$/\1 clang/p' \
            -e 's/^libclang-rt-\([0-9][0-9]*\)-dev install ok installed$/\1 runtime/p' || true
}
clang_parts_offered() {
    apt-cache search --names-only '^(clang-[0-9]+|libclang-rt-[0-9]+-dev)$' 2>/dev/null |
        sed -n -e 's/^clang-\([0-9][0-9]*\) .*/\1 clang/p' \
            -e 's/^libclang-rt-\([0-9][0-9]*\)-dev .*/\1 runtime/p' || true
}

# Each version in the lines on standard input with what it has of the pair:
# "N 1" clang only, "N 2" the runtime only, "N 3" both.
clang_versions() {
    awk 'NF == 2 && !seen[$0]++ { parts[$1] += ($2 == "clang") ? 1 : 2 }
        END { for (v in parts) print v, parts[v] }' | sort -n
}

# The newest version at or above $1 that has both; nothing when none has.
clang_newest_complete() {
    clang_versions | awk -v minimum="$1" '$2 == 3 && $1 + 0 >= minimum + 0 { v = $1 } END { if (v != "") print v }'
}

# What the lines on standard input hold, for a person: "14, 15 without its runtime".
clang_found() {
    local described
    described="$(clang_versions | awk '{
        text = $1
        if ($2 == 1) text = $1 " without its runtime"
        if ($2 == 2) text = "the runtime of " $1 " without clang-" $1
        printf "%s%s", (NR > 1 ? ", " : ""), text }')"
    echo "${described:-none}"
}

# Prints the chosen version, then the packages of it still to install (none
# when an installed clang fits). The archive is asked only when nothing
# installed fits, after clang_refresh_archive, which the caller defines (the
# set-up: apt-get update). When nothing fits, says what is needed and what was
# found, and returns 1.
clang_choice() {  # $1: the minimum version
    local minimum="$1" installed offered chosen
    installed="$(clang_parts_installed)"
    chosen="$(clang_newest_complete "$minimum" <<<"$installed")"
    if [ -n "$chosen" ]; then
        echo "$chosen"
        return 0
    fi
    clang_refresh_archive
    offered="$(clang_parts_offered)"
    chosen="$(clang_newest_complete "$minimum" <<<"$offered")"
    if [ -z "$chosen" ]; then
        echo "setup: the fuzz targets need clang $minimum or newer with its libFuzzer runtime" \
            "(clang-N and libclang-rt-N-dev, cmake/clang_minimum.txt says why);" \
            "installed: $(clang_found <<<"$installed"); this system's archive offers: $(clang_found <<<"$offered")" >&2
        return 1
    fi
    local packages=()
    grep -qx "$chosen clang" <<<"$installed" || packages+=("clang-$chosen")
    grep -qx "$chosen runtime" <<<"$installed" || packages+=("libclang-rt-$chosen-dev")
    echo "$chosen ${packages[*]}"
}
