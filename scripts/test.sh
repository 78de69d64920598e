#!/usr/bin/env bash
# Sets up, builds, and runs every test: the host tests natively, the Windows
# tests under Wine, one at a time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/build.sh
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all
# One Wine server for the whole run: otherwise each test pays its start-up.
wineserver -p 2>/dev/null || true  # already running is fine
status=0
ctest --preset host || status=1
ctest --preset windows || status=1
bash scripts/bench.sh --smoke >/dev/null || status=1  # the benchmark still runs; no timing is judged
wineserver -k >/dev/null 2>&1 || true
exit "$status"
