#!/usr/bin/env bash
# Sets up, builds, and runs every test: the host tests natively and again
# under the sanitizers, the fuzz targets for a fixed time, the Windows tests
# under Wine, one at a time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/build.sh
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all
# One Wine server for the whole run: otherwise each test pays its start-up.
wineserver -p 2>/dev/null || true  # already running is fine
# The first program of a session sets the prefix's services up; let that
# happen here rather than inside a test's time limit.
timeout 300 wine cmd /c exit </dev/null >/dev/null 2>&1 || true
status=0
ctest --preset host </dev/null || status=1
# The host code again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every reader of outside bytes fuzzed for a fixed time.
{ cmake --preset host-sanitize >/dev/null && cmake --build --preset host-sanitize -j "$(nproc)" >/dev/null &&
    ctest --preset host-sanitize </dev/null; } || status=1
bash scripts/fuzz.sh --seconds 20 </dev/null || status=1
ctest --preset windows </dev/null || status=1
bash scripts/bench.sh --smoke </dev/null >/dev/null || status=1  # the benchmark still runs; no timing is judged
wineserver -k >/dev/null 2>&1 || true
exit "$status"
