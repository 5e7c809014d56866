#!/usr/bin/env bash
# Builds the benchmark suite (release preset), runs it, and prints the table of
# docs/performance.md: each figure against its reference, measured in the same process.
#
# Two processes: everything except OpenSSL's portable code runs as the machine is; the portable
# key derivation then runs again, ours beside OpenSSL's, in a process started with OpenSSL's use
# of the SHA extensions masked (OpenSSL reads OPENSSL_ia32cap once, when it loads).
#
#   bench/run-benchmarks.sh [repetitions]      (default 5; the fastest of them is compared)
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions="${1:-5}"
results=build/release/bench-results
bench=build/release/bench/hv_bench

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target hv_bench
mkdir -p "$results"

options=(--benchmark_repetitions="$repetitions" --benchmark_display_aggregates_only=true
         --benchmark_enable_random_interleaving=true --benchmark_out_format=json)
"$bench" "${options[@]}" --benchmark_filter='-^Derivation/Portable/OpenSsl' \
    --benchmark_out="$results/machine.json"
# Bit 29 of the second word: SHA. OpenSSL then runs its best code without it.
OPENSSL_ia32cap=":~0x20000000" "$bench" "${options[@]}" --benchmark_filter='^Derivation/Portable/' \
    --benchmark_out="$results/sha-masked.json"

python3 bench/ratios.py "$results/machine.json" "$results/sha-masked.json"
echo
echo "load average: $(cut -d" " -f1-3 /proc/loadavg)"

# Instruction counts of the document renderings (callgrind), which repeat on a loaded machine.
if command -v valgrind >/dev/null; then
    echo
    python3 bench/instructions.py --bench "$bench"
else
    echo "valgrind is not installed: the instruction counts (bench/instructions.py) are left out"
fi
