#!/usr/bin/env bash
# The scripts' shared helper for the build-step tool (scripts/lib/pack_tool.sh):
# the build folder's lock, with the caller's line while another holds it, and
# when the tool's tree is configured and built. cmake is replaced by a stand-in
# that records its arguments, so nothing is compiled.
# Usage: pack_tool_test.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/../../common.sh"
source_dir="$1" work="$2"
fresh "$work"
source "$source_dir/scripts/lib/pack_tool.sh"

# The lock: free, it is taken without a word; held, the caller's line comes
# once and the lock is taken when the holder lets go.
(pack_tool_lock "$work/free" "waiting line") 2>"$work/free.err" || fail "a free lock was not taken"
[ ! -s "$work/free.err" ] || fail "a free lock printed: $(cat "$work/free.err")"
[ -f "$work/free/.lock" ] || fail "the build folder and its lock file were not made"

mkdir -p "$work/held"
flock "$work/held/.lock" sh -c "touch '$work/holding'; sleep 2" &
holder=$!
while [ ! -e "$work/holding" ]; do sleep 0.1; done
started=$SECONDS
(pack_tool_lock "$work/held" "someone: waiting for another build in $work/held to finish" && flock -n "$work/held/.lock" true) \
    2>"$work/held.err" && fail "the lock was not held while the caller ran"
wait "$holder"
[ "$(cat "$work/held.err")" = "someone: waiting for another build in $work/held to finish" ] \
    || fail "the waiting line is not the caller's, once: $(cat "$work/held.err")"
[ $((SECONDS - started)) -ge 1 ] || fail "the caller did not wait for the holder"

printf 'a file\n' >"$work/a-file"
status=0
(pack_tool_lock "$work/a-file/build" "waiting line") 2>/dev/null || status=$?
[ "$status" -ne 0 ] || fail "a build folder that cannot be made was not reported"

# When the tree is configured: only while no tool was built there (a build
# runs CMake again by itself); a failed configure builds nothing.
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<'STAND_IN'
#!/usr/bin/env bash
echo "cmake $*" >>"$CMAKE_CALLS"
case " $* " in *" --preset "*) exit "${CONFIGURE_STATUS:-0}" ;; esac
STAND_IN
chmod +x "$work/bin/cmake"
export CMAKE_CALLS="$work/calls"
# name | the tool already built (yes/no) | configure's exit | expected status | expected calls (";" between)
cases=(
    "fresh tree|no|0|0|cmake -S $source_dir --preset host -B $work/host;cmake --build $work/host --target vellumary-pack -j 3"
    "tool already built|yes|0|0|cmake --build $work/host --target vellumary-pack -j 3"
    "configure fails|no|1|1|cmake -S $source_dir --preset host -B $work/host"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name built configure_status want_status want_calls <<<"$row"
    rm -rf "$work/host" "$CMAKE_CALLS"
    if [ "$built" = yes ]; then
        mkdir -p "$work/host/tools/pack"
        printf '#!/bin/sh\n' >"$work/host/tools/pack/vellumary-pack"
        chmod +x "$work/host/tools/pack/vellumary-pack"
    fi
    status=0
    PATH="$work/bin:$PATH" CONFIGURE_STATUS="$configure_status" pack_tool_update "$source_dir" "$work/host" 3 || status=$?
    [ "$status" -eq "$want_status" ] || fail "$name: status $status, not $want_status"
    [ "$(tr '\n' ';' <"$CMAKE_CALLS")" = "$want_calls;" ] \
        || fail "$name: cmake was run as: $(tr '\n' ';' <"$CMAKE_CALLS")"
done
[ "$(pack_tool_in "$work/host")" = "$work/host/tools/pack/vellumary-pack" ] || fail "the tool is not where the host tree builds it"

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "the lock waits with the caller's line; the tool's tree is configured only when it has no tool"
