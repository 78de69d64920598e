#!/usr/bin/env bash
# Builds the host build-step tool and the Windows bootstrapper with the demo
# package, and every test. A package of your own: scripts/make-bootstrapper.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
jobs="$(nproc)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
# The demo and test build always carries the demo package, whatever package
# build/windows was configured with by hand.
cmake --preset windows -DVELLUMARY_PACKAGE_DIR= -DVELLUMARY_PACKAGE_ORDER= >/dev/null
cmake --build --preset windows -j "$jobs"
