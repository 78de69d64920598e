#!/usr/bin/env bash
# Shows the failure message box under a virtual display, checks its text,
# and saves a screenshot to build/windows/artifacts/failure-dialog.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/build.sh >/dev/null
export WINEPREFIX="$root/build/wineprefix"
out="$root/build/windows"
bash tests/dialog/dialog_test.sh "$out/vellumary-setup.exe" "$out/vellumary-run-as-user.exe" \
    "$out/vellumary-read-dialog.exe" "$out/artifacts"
