# shellcheck shell=bash
# The build-step tool as the scripts get it: sourced by make-bootstrapper.sh,
# try-bootstrapper.sh, vellumary-pack and bench.sh, so that each builds it the
# same way, in a host tree of its build folder, and never two at once.

# The tool built in the host tree $1.
pack_tool_in() {
    printf '%s/tools/pack/vellumary-pack' "$1"
}

# Takes the lock of build folder $1 (made if missing) on file descriptor 9,
# held until the caller exits or calls pack_tool_unlock. When another script
# holds it, prints the line $2 on standard error and waits. Returns non-zero
# only when the folder or its lock file cannot be made.
pack_tool_lock() {
    mkdir -p "$1" || return 1
    exec 9>"$1/.lock" || return 1
    if ! flock -n 9; then
        echo "$2" >&2
        flock 9
    fi
}

pack_tool_unlock() {
    exec 9>&-
}

# The mark of a build tree a script made: `--clean` removes a folder only
# when it bears it, so a folder of the maintainer's that happens to sit in
# the build folder under a tree's name is never taken for one.
pack_tool_mark_name=vellumary-build-tree.txt

pack_tool_mark() {
    [ -f "$1/$pack_tool_mark_name" ] && return
    printf '%s\n' "A build tree made by this checkout's scripts; \`make-bootstrapper.sh --clean\` removes it." \
        >"$1/$pack_tool_mark_name"
}

# Whether folder $1 is a build tree: a folder (not a link) that bears the mark.
pack_tool_is_tree() {
    [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$1/$pack_tool_mark_name" ]
}

# Configures the host tree $2 for the checkout $1: the host preset, placed
# with -B, so every script's tool is the preset's build.
pack_tool_configure() {
    mkdir -p "$2" && pack_tool_mark "$2" || return
    cmake -S "$1" --preset host -B "$2"
}

# Builds only the tool in the host tree $1, with $2 parallel jobs.
pack_tool_build() {
    cmake --build "$1" --target vellumary-pack -j "$2"
}

# Brings the tool in the host tree $2 up to date with the checkout $1, with
# $3 parallel jobs: configured only when no tool was built there yet (a build
# runs CMake again by itself when the CMake files changed), then built.
pack_tool_update() {
    if [ ! -x "$(pack_tool_in "$2")" ]; then
        pack_tool_configure "$1" "$2" || return
    fi
    pack_tool_build "$2" "$3"
}
