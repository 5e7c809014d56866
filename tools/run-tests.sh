#!/usr/bin/env bash
# Builds a native preset (dev by default) and runs all its tests: unit, platform and end-to-end.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
