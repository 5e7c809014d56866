#!/usr/bin/env bash
# All tests: install what the build needs from Debian, build the native (with address and
# undefined-behaviour sanitizers, benchmarks built too), fuzz and Windows builds, run every test
# (native under the sanitizers, the fuzzers' short runs, Windows under Wine) and build the Windows
# package into dist/. Exits non-zero on failure.
#
# The native tests run once, in the sanitizer build: it runs everything the plain debug build
# runs and checks more, and one native build instead of two keeps CI well inside its time.
# `bash tools/run-tests.sh dev` runs the same tests without the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() { echo; echo "=== $1 ($(date +%T))"; }
start=$(date +%s)
export HV_WARNINGS_AS_ERRORS=ON  # every build below treats a warning as an error

stage "install packages"
bash tools/install-deps.sh

stage "native build with sanitizers and benchmarks, all native tests (asan)"
bash tools/run-tests.sh asan

stage "fuzzers, a short run of each on its corpus (fuzz)"
bash tools/fuzz.sh all 15

stage "Windows build and tests under Wine (mingw)"
bash .ci/wine-tests.sh

stage "Windows package (dist/)"
bash tools/package.sh

echo
echo "CI finished in $(( $(date +%s) - start )) s"
