#!/usr/bin/env bash
# The Windows stage: cross-builds the mingw preset and runs all its tests (unit, win32 platform,
# end-to-end) under Wine, in a fresh headless prefix that is thrown away at the end.
#     .ci/wine-tests.sh [build-folder]      (default: the preset's build/mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build_dir="${1:-}"

seconds_since() { echo $(( $(date +%s) - $1 )); }

build_start=$(date +%s)
if [ -z "$build_dir" ]; then
    cmake --preset mingw >/dev/null
    cmake --build --preset mingw
else
    cmake --preset mingw -B "$build_dir" >/dev/null
    cmake --build "$build_dir"
fi
echo "wine-tests: mingw build took $(seconds_since "$build_start") s"

work=$(mktemp -d "${TMPDIR:-/tmp}/hv-wine.XXXXXX")
stop_wine() {
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_wine EXIT

# Now and then Wine fails to start a test program at all under load (the test ends at once with no
# output, and passes when run again): each test gets a second run, so only a failure that repeats
# fails the stage.
retry=(--repeat until-pass:2)

test_start=$(date +%s)
eval "$("$source_dir/tools/wine-prefix.sh" "$work")"
echo "wine-tests: prefix ready after $(seconds_since "$test_start") s"
if [ -z "$build_dir" ]; then
    ctest --preset mingw "${retry[@]}"
else
    ctest --test-dir "$build_dir" --output-on-failure -j 1 "${retry[@]}"
fi
echo "wine-tests: tests under Wine took $(seconds_since "$test_start") s"
