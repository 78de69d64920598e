#!/usr/bin/env bash
# Builds the host build-step tool and the Windows bootstrapper (with the demo
# package, or the package folder given in VELLUMARY_PACKAGE_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="$(nproc)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
extra=()
if [ -n "${VELLUMARY_PACKAGE_DIR:-}" ]; then
    extra+=("-DVELLUMARY_PACKAGE_DIR=$VELLUMARY_PACKAGE_DIR" "-DVELLUMARY_PACKAGE_ORDER=${VELLUMARY_PACKAGE_ORDER:-}")
fi
cmake --preset windows "${extra[@]}" >/dev/null
cmake --build --preset windows -j "$jobs"
