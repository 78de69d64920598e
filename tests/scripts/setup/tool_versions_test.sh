#!/usr/bin/env bash
# The set-up's judgement of tools it finds already installed
# (scripts/lib/tool_versions.sh): stand-ins printing each version are the only
# tools on PATH, so the machine's own play no part.
# Usage: tool_versions_test.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/../../common.sh"
source_dir="$1" work="$2"
source "$source_dir/scripts/lib/tool_versions.sh"
basics=(grep sort head)

# A stand-in named $1 that prints $2 whatever it is asked.
stand_in() {
    printf '#!/bin/sh\necho "%s"\n' "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}
# The tools of a machine whose versions are all fine, then the row's changes.
machine() {
    fresh "$work/bin"
    for tool in "${basics[@]}"; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
    stand_in cmake "cmake version 3.25.1"
    stand_in g++ "12.2.0"
    stand_in x86_64-w64-mingw32-g++-posix "12-posix"
    stand_in clang-format "Debian clang-format version 14.0.6"
    stand_in wine "wine-8.0 (Debian 8.0~repack-4)"
    stand_in osslsigncode "osslsigncode 2.5, using:"
    stand_in makensis "v3.08-3+deb12u1"
    local change
    for change in "$@"; do
        if [ "${change#*=}" = gone ]; then rm -f "$work/bin/${change%%=*}"; else stand_in "${change%%=*}" "${change#*=}"; fi
    done
}

# name | scope | changes (";" between, tool=its version line, tool=gone) | the lines expected, as kind:tool (";" between)
cases=(
    "Debian 12's own tools|test||"
    "Debian 13's own tools|test|cmake=cmake version 3.31.6;g++=14.2.0;x86_64-w64-mingw32-g++-posix=14-posix;clang-format=Debian clang-format version 19.1.7;wine=wine-10.0 (Debian 10.0~repack-6)|"
    "nothing installed yet|test|cmake=gone;g++=gone;x86_64-w64-mingw32-g++-posix=gone;clang-format=gone;wine=gone;osslsigncode=gone;makensis=gone|"
    "an older CMake first on PATH|build|cmake=cmake version 3.22.1|stop:cmake"
    "a CMake that prints no version|build|cmake=cmake|stop:cmake"
    "an older host compiler|build|g++=11.4.0|stop:g++"
    "an older cross compiler|build|x86_64-w64-mingw32-g++-posix=10-posix|stop:x86_64-w64-mingw32-g++-posix"
    "a newer CMake and compilers|build|cmake=cmake version 4.1.0;g++=15.1.0|"
    "clang-format 16 formats differently|test|clang-format=Debian clang-format version 16.0.6|note:clang-format"
    "the build alone does not judge test tools|build|clang-format=Debian clang-format version 16.0.6;makensis=v2.51|"
    "an older Wine|test|wine=wine-6.0.3|note:wine"
    "an older osslsigncode|test|osslsigncode=osslsigncode 2.1.0|note:osslsigncode"
    "NSIS 2|test|makensis=v2.51|stop:makensis"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name scope changes want <<<"$row"
    IFS=';' read -ra change_list <<<"$changes"
    machine "${change_list[@]}"
    got="$(PATH="$work/bin" tool_version_problems "$scope" |
        sed -n 's/^\(stop\|note\): \([^ ]*\/\)\{0,1\}\([^/ ]*\) .*/\1:\3/p' | grep -v '^stop:python3$' | paste -sd';' || true)"
    [ "$got" = "$want" ] || fail "$name: got '$got', not '$want'"
done

# A stop names the tool, the version found and the one needed.
machine "cmake=cmake version 3.22.1"
line="$(PATH="$work/bin" tool_version_problems build)"
[ "$line" = "stop: $work/bin/cmake is 3.22.1, older than 3.25, the oldest that reads the build's presets (CMakePresets.json version 6); put a newer one first on PATH or remove this one" ] ||
    fail "the stop reads: $line"

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "a tool already installed is stopped at when it breaks a step and noted when untried"
