#!/usr/bin/env bash
# Runs a fuzz target (fuzz/<TARGET>/) for SECONDS (default 60) on its committed seed corpus, with
# its dictionary when it has one. New inputs go to build/fuzz/corpus/<TARGET>/ (the committed
# corpus is only read); a failing input is written to build/fuzz/findings/<TARGET>/ and the run
# fails. TARGET "all" runs every target in turn, each for SECONDS.
#   tools/fuzz.sh portal_documents 600     one target for ten minutes
#   tools/fuzz.sh all 15                   what CI runs
# Builds the fuzz preset first (clang 14 with libFuzzer, ASan and UBSan).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
    echo "usage: tools/fuzz.sh TARGET|all [SECONDS]" >&2
    echo "targets: $(cd fuzz && ls -d */ | tr -d / | grep -v '^support$' | tr '\n' ' ')" >&2
    exit 2
fi
target="$1"
seconds="${2:-60}"

targets=()
for dir in fuzz/*/; do
    name=$(basename "$dir")
    [ "$name" = support ] && continue
    if [ "$target" = all ] || [ "$target" = "$name" ]; then
        targets+=("$name")
    fi
done
if ((${#targets[@]} == 0)); then
    echo "no fuzz target named $target" >&2
    exit 2
fi

cmake --preset fuzz >/dev/null
build_targets=()
for name in "${targets[@]}"; do build_targets+=("fuzz_$name"); done
cmake --build build/fuzz -j2 --target "${build_targets[@]}"

status=0
for name in "${targets[@]}"; do
    work="build/fuzz/corpus/$name"
    findings="build/fuzz/findings/$name"
    mkdir -p "$work" "$findings"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$findings/")
    if [ -f "fuzz/$name/$name.dict" ]; then
        options+=(-dict="fuzz/$name/$name.dict")
    fi
    echo "=== fuzz $name for ${seconds} s"
    log="build/fuzz/$name.log"
    if ! "build/fuzz/fuzz/fuzz_$name" "${options[@]}" "$work" "fuzz/$name/corpus" >"$log" 2>&1; then
        status=1
        tail -n 40 "$log"
        echo "fuzz $name FAILED: the input is in $findings/ (add it to fuzz/$name/corpus/ and a unit test)"
        continue
    fi
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $name: $runs executions, coverage $coverage, no finding"
done
exit $status
