#!/usr/bin/env bash
# Builds the host build-step tool and the Windows bootstrapper with the demo
# package, and every test. A package of your own: scripts/make-bootstrapper.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -n "${VELLUMARY_PACKAGE_DIR:-}" ] || [ -n "${VELLUMARY_PACKAGE_ORDER:-}" ]; then
    echo "build: VELLUMARY_PACKAGE_DIR is no longer read; build a package of your own with" >&2
    echo "    bash scripts/make-bootstrapper.sh --package DIR [--order FILE] --output FILE" >&2
    exit 2
fi
bash scripts/setup.sh
jobs="$(nproc)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
# The demo and test build always carries the demo package, whatever an older
# build left in its cache.
cmake --preset windows -DVELLUMARY_PACKAGE_DIR= -DVELLUMARY_PACKAGE_ORDER= >/dev/null
cmake --build --preset windows -j "$jobs"
