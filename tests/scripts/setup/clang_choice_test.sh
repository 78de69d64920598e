#!/usr/bin/env bash
# The set-up's choice of the fuzz targets' clang (scripts/lib/clang_choice.sh)
# on the machines a user may start from, with stand-ins for dpkg-query and
# apt-cache, so the machine's own packages play no part.
# Usage: clang_choice_test.sh SOURCE_DIR WORK_DIR
source "$(dirname "$0")/../../common.sh"
source_dir="$1" work="$2"
fresh "$work/bin"
source "$source_dir/scripts/lib/clang_choice.sh"

minimum="$(clang_minimum "$source_dir")"
[[ "$minimum" =~ ^[0-9]+$ ]] || fail "cmake/clang_minimum.txt states no version: '$minimum'"

# dpkg-query answers from INSTALLED ("name" or "name:config-files", the state a
# removed package leaves), apt-cache from OFFERED, each a list of names.
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
shift 2  # -W -f=...
for entry in $INSTALLED; do
    name="${entry%%:*}" status="install ok installed"
    [ "$entry" = "$name" ] || status="deinstall ok config-files"
    for pattern in "$@"; do
        # shellcheck disable=SC2053
        if [[ "$name" == $pattern ]]; then echo "$name $status"; break; fi
    done
done
STAND_IN
cat >"$work/bin/apt-cache" <<'STAND_IN'
#!/usr/bin/env bash
[ "$1 $2" = "search --names-only" ] || { echo "apt-cache stand-in: unexpected call $*" >&2; exit 2; }
for name in $OFFERED; do
    if grep -Eq "$3" <<<"$name"; then echo "$name - a package"; fi
done
STAND_IN
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-cache"
clang_refresh_archive() { echo refreshed >>"$work/refreshed"; }

pair() { for v in "$@"; do printf 'clang-%s libclang-rt-%s-dev ' "$v" "$v"; done; }
bookworm="$(pair 13 14 15 16) clang-tools-16 clang-format-16 libclang-rt-dev"
trixie="$(pair 14 15 16 17 18 19) clang-19-doc"
# Written for a minimum of 16; a different minimum changes the expectations.
[ "$minimum" = 16 ] || fail "the table below expects the minimum 16, not $minimum"

# name | installed | offered | expected standard output | status | archive asked
cases=(
    "CI's image: clang 14 with its runtime|$(pair 14) clang-format-14|$bookworm|16 clang-16 libclang-rt-16-dev|0|yes"
    "a fitting clang installed beside an older one|$(pair 14 16)|$bookworm|16|0|no"
    "the newest installed that fits, not the newest offered|$(pair 16 17)|$trixie|17|0|no"
    "a newer clang without its runtime is not chosen|$(pair 16) clang-19|$trixie|16|0|no"
    "only a clang without its runtime: the runtime is added|clang-19|$trixie|19 libclang-rt-19-dev|0|yes"
    "only a runtime without its clang: the clang is added|libclang-rt-19-dev|$trixie|19 clang-19|0|yes"
    "a removed clang's left-over settings count for nothing|clang-19:config-files $(pair 14)|$trixie|19 clang-19 libclang-rt-19-dev|0|yes"
    "an empty new system||$trixie|19 clang-19 libclang-rt-19-dev|0|yes"
    "the archive's newest clang has no runtime|$(pair 14)|$(pair 16 17) clang-18|17 clang-17 libclang-rt-17-dev|0|yes"
    "versions compared as numbers|$(pair 9 100)|$bookworm|100|0|no"
    "nothing fits: refused|$(pair 14) clang-15 libclang-rt-3-dev|$(pair 13 14) clang-15 libclang-rt-16-dev||1|yes"
    "nothing installed, nothing offered: refused||||1|yes"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name installed offered want_out want_status want_asked <<<"$row"
    rm -f "$work/refreshed"
    status=0
    out="$(PATH="$work/bin:$PATH" INSTALLED="$installed" OFFERED="$offered" clang_choice "$minimum" 2>"$work/err")" || status=$?
    asked=no
    [ ! -e "$work/refreshed" ] || asked=yes
    [ "$status" = "$want_status" ] || fail "$name: status $status, not $want_status ($(cat "$work/err"))"
    [ "$out" = "$want_out" ] || fail "$name: chose '$out', not '$want_out'"
    [ "$asked" = "$want_asked" ] || fail "$name: the archive asked: $asked, not $want_asked"
    if [ "$want_status" = 0 ]; then
        [ ! -s "$work/err" ] || fail "$name: printed $(cat "$work/err")"
    fi
done

# A refusal says what is needed and what was found on both sides.
status=0
PATH="$work/bin:$PATH" INSTALLED="$(pair 14) clang-15 libclang-rt-3-dev" OFFERED="$(pair 13 14) clang-15" \
    clang_choice 16 >/dev/null 2>"$work/err" || status=$?
want="setup: the fuzz targets need clang 16 or newer with its libFuzzer runtime (clang-N and libclang-rt-N-dev, cmake/clang_minimum.txt says why); installed: the runtime of 3 without clang-3, 14, 15 without its runtime; this system's archive offers: 13, 14, 15 without its runtime"
[ "$status" = 1 ] && [ "$(cat "$work/err")" = "$want" ] || fail "the refusal reads: $(cat "$work/err")"
PATH="$work/bin:$PATH" INSTALLED="" OFFERED="" clang_choice 16 >/dev/null 2>"$work/err" || true
grep -q "installed: none; this system's archive offers: none$" "$work/err" || fail "an empty machine's refusal reads: $(cat "$work/err")"

if [ "$failures" -ne 0 ]; then exit 1; fi
rm -rf "$work"
echo "the clang chosen is the newest that fits with its runtime, installed first, else offered; none fitting is refused"
