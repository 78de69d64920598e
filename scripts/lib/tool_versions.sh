# The versions of the tools the set-up accepts when they are already there.
# The set-up installs Debian's packages only when they are missing, and a
# command earlier on PATH (a CMake in /usr/local/bin, say) shadows Debian's,
# so each tool is judged by the one the build will run. A version known to
# break a step stops the set-up before anything is built; one the tests were
# not measured with gets a note, and the set-up goes on. Sourced by
# scripts/setup.sh.

# The first version number a command prints on standard output ("12-posix"
# gives 12); nothing when the command is missing or prints none.
tool_version() {
    "$@" 2>/dev/null </dev/null | grep -oE '[0-9]+(\.[0-9]+)*' | head -n1 || true
}
version_at_least() {  # $1 >= $2, as version numbers
    [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n1)" = "$2" ]
}
version_major() { echo "${1%%.*}"; }

# Prints one line per problem: "stop: ..." for a version that breaks a step,
# "note: ..." for one that may. $1: build (what building needs) or test (all).
tool_version_problems() {
    local scope="$1" v
    # name | version command | the oldest that works | what it does there
    local floors=(
        "cmake|cmake --version|3.25|reads the build's presets (CMakePresets.json version 6)"
        "g++|g++ -dumpfullversion|12|compiles the host tool's C++23 (std::expected comes with libstdc++ 12)"
        "x86_64-w64-mingw32-g++-posix|x86_64-w64-mingw32-g++-posix -dumpversion|12|compiles the bootstrapper's C++23 (std::expected comes with libstdc++ 12)"
    )
    local row name command oldest need path
    for row in "${floors[@]}"; do
        IFS='|' read -r name command oldest need <<<"$row"
        path="$(command -v "$name" || true)"
        [ -n "$path" ] || continue  # not installed yet: the set-up installs a fitting one
        read -ra command <<<"$command"
        v="$(tool_version "${command[@]}")"
        if [ -z "$v" ]; then
            echo "stop: $path printed no version; $oldest is the oldest that $need"
        elif ! version_at_least "$v" "$oldest"; then
            echo "stop: $path is $v, older than $oldest, the oldest that $need; put a newer one first on PATH or remove this one"
        fi
    done
    [ "$scope" = test ] || return 0

    if command -v clang-format >/dev/null; then
        v="$(version_major "$(tool_version clang-format --version)")"
        case "$v" in
            14|19) ;;
            *) echo "note: $(command -v clang-format) is clang-format ${v:-of no known version}; the sources are kept as clang-format 14 and 19 both leave them, and another version may judge some lines differently (the test sources_formatted); CLANG_FORMAT=clang-format-14 or -19 picks one of those" ;;
        esac
    fi
    if command -v wine >/dev/null; then
        v="$(tool_version wine --version)"
        version_at_least "${v:-0}" 8 ||
            echo "note: $(command -v wine) is Wine ${v:-of no known version}; the Windows tests were measured on Wine 8 and 10"
    fi
    if command -v osslsigncode >/dev/null; then
        v="$(tool_version osslsigncode --version)"
        version_at_least "${v:-0}" 2.5 ||
            echo "note: $(command -v osslsigncode) is osslsigncode ${v:-of no known version}; the signing tests were measured with 2.5 and 2.9"
    fi
    if command -v makensis >/dev/null; then
        v="$(tool_version makensis -VERSION)"
        version_at_least "${v:-0}" 3 ||
            echo "stop: $(command -v makensis) is NSIS ${v:-of no known version}; the benchmark's reference installer is a Unicode NSIS 3 script"
    fi
    # The image test runs Debian's own Python, where python3-pefile installs.
    if [ -x /usr/bin/python3 ] && ! /usr/bin/python3 -c 'import pefile' 2>/dev/null; then
        echo "stop: /usr/bin/python3 cannot import pefile although python3-pefile is installed; the image test (tests/image/check_image.py) needs it"
    fi
}
