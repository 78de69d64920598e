#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 or 13
# machine and builds the Windows liblzma once into the build tree. It installs
# packages and nothing else outside the build tree: the machine's apt sources
# are left as they are. Safe to run again: each
# step checks whether its result is already there.
# --build-only: only what building needs (scripts/make-bootstrapper.sh):
# no Wine, no test tools, no Wine prefix.
set -euo pipefail
# A step that fails under set -e would otherwise end the set-up without a word
# (the demo command hides the build's output).
trap 'echo "setup: failed at scripts/setup.sh line $LINENO: $BASH_COMMAND" >&2' ERR

build_only=0
case "${1:-}" in
    "") ;;
    --build-only) build_only=1 ;;
    *) echo "usage: bash scripts/setup.sh [--build-only]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELLUMARY_BUILD_DIR:-$root/build}"
deps="$build/deps"

packages=(
    cmake make g++ pkg-config python3
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    googletest
    liblzma-dev xz-utils libssl-dev libp11-kit-dev
    osslsigncode libengine-pkcs11-openssl
    nlohmann-json3-dev
    dpkg-dev
)
if [ "$build_only" -eq 0 ]; then
    packages+=(
        wine wine64
        python3-pefile
        xvfb xdotool imagemagick fonts-dejavu-core
        openssl softhsm2 opensc
        nsis
        clang-format
        debootstrap
    )
fi

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

source "$root/scripts/lib/clang_choice.sh"
source "$root/scripts/lib/tool_versions.sh"
archive_refreshed=0
clang_refresh_archive() {  # apt-cache knows what the archive offers only after an update
    [ "$archive_refreshed" -eq 1 ] || sudo_if_needed apt-get update -qq
    archive_refreshed=1
}

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
# The fuzz targets' clang, chosen before anything is installed, so a machine
# where none fits is told so before any change.
if [ "$build_only" -eq 0 ]; then
    chosen="$(clang_choice "$(clang_minimum "$root")")" || exit 1
    read -ra chosen <<<"$chosen"
    clang_version="${chosen[0]}"
    missing+=("${chosen[@]:1}")
    # Packages to install mean the choice came from the archive, just refreshed.
    [ ${#chosen[@]} -eq 1 ] || archive_refreshed=1
fi
if [ ${#missing[@]} -gt 0 ]; then
    clang_refresh_archive
    echo "setup: installing ${missing[*]}"
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A tool found first on PATH is the one the build runs, whoever installed it.
problems="$(tool_version_problems "$([ "$build_only" -eq 1 ] && echo build || echo test)")"
if [ -n "$problems" ]; then
    sed 's/^/setup: /' <<<"$problems" >&2
    if grep -q '^stop:' <<<"$problems"; then
        echo "setup: stopped before building anything" >&2
        exit 1
    fi
fi

# liblzma for Windows: decoder only, static, single-threaded, cached under the
# build tree. From Debian 13's xz-utils source package, carried in
# third_party/xz-utils: its decoder is about a third faster than Debian 12's
# 5.4.1 on the shipped stream (the benchmark's report measures both). Pinned
# by the hashes of the .dsc and of the upstream tarball in the checksum file.
bash "$root/scripts/liblzma-mingw.sh" "$root/third_party/liblzma.sha256" "$deps/liblzma-mingw"

if [ "$build_only" -eq 1 ]; then
    echo "setup: ready to build"
    exit 0
fi

# The fuzz preset's compilers: the clang chosen above.
clang_toolchain="$deps/clang-toolchain.cmake"
clang_settings="set(CMAKE_C_COMPILER /usr/bin/clang-$clang_version)
set(CMAKE_CXX_COMPILER /usr/bin/clang++-$clang_version)"
if [ "$(cat "$clang_toolchain" 2>/dev/null)" != "$clang_settings" ]; then
    mkdir -p "$deps"
    printf '%s\n' "$clang_settings" >"$clang_toolchain.new"
    mv "$clang_toolchain.new" "$clang_toolchain"
fi

# A Wine prefix of the project's own, initialised once.
source "$root/scripts/lib/wine_prefix.sh"
[ -f "$build/wineprefix/system.reg" ] || echo "setup: initialising the Wine prefix"
wine_prefix_init "$build/wineprefix"
echo "setup: ready"
