#!/usr/bin/env python3
"""Counts the instructions of each document rendering in hv_bench under callgrind, ours beside
nlohmann::json's, and prints the ratios. Instruction counts repeat from run to run whatever else
the machine is doing, which wall-clock times on a shared machine do not.

    bench/instructions.py [--bench build/release/bench/hv_bench]

Each benchmark runs under valgrind with collection switched on only inside its rendering function
(bench/device_document.cpp's Render*), for a few iterations after one warm-up call; the figure is
the instructions per call, the warm-up call left out (it makes the one-time templates)."""
import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# (figure, benchmark, our function, reference benchmark, its function)
PAIRS = [
    ("device.post body, 1 volume", "DeviceBody/Ours/1", "RenderDeviceBodyOurs",
     "DeviceBody/Nlohmann/1", "RenderDeviceBodyNlohmann"),
    ("device.post body, 16 volumes", "DeviceBody/Ours/16", "RenderDeviceBodyOurs",
     "DeviceBody/Nlohmann/16", "RenderDeviceBodyNlohmann"),
    ("app.post body", "AppBody/Ours", "RenderAppBodyOurs", "AppBody/Nlohmann",
     "RenderAppBodyNlohmann"),
    ("device model alone, 1 volume (detail)", "DeviceDocument/Ours/1", "RenderModelOurs",
     "DeviceDocument/Nlohmann/1", "RenderModelNestedNlohmann"),
    ("device model alone, 16 volumes (detail)", "DeviceDocument/Ours/16", "RenderModelOurs",
     "DeviceDocument/Nlohmann/16", "RenderModelNestedNlohmann"),
]


def instructions_per_call(bench, benchmark, function, min_time):
    """Instructions inside `function` per call, over the calls of one run of `benchmark`."""
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        f"--toggle-collect=*::{function}(*", str(bench),
                        f"--benchmark_filter=^{benchmark}$",
                        f"--benchmark_min_time={min_time}"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller",
                                 "--threshold=100", str(out)],
                                check=True, capture_output=True, text=True).stdout
    total = int(re.search(r"^([\d,]+).*PROGRAM TOTALS", report, re.M).group(1).replace(",", ""))
    calls = sum(int(n.replace(",", "")) for n in re.findall(
        rf"<[^\n]*\) \(([\d,]+)x\)[^\n]*\n[^\n]*\*  [^\n]*::{function}\(", report))
    return total / calls, calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default="build/release/bench/hv_bench", type=Path)
    args = parser.parse_args()
    print("| Figure | Ours (instructions) | nlohmann::json | Ratio |")
    print("|---|---|---|---|")
    for figure, ours, our_function, reference, reference_function in PAIRS:
        # Two runs of different lengths: the difference is per call, one-time work cancels out.
        counts = []
        for benchmark, function in ((ours, our_function), (reference, reference_function)):
            short, short_calls = instructions_per_call(args.bench, benchmark, function, 0.001)
            long, long_calls = instructions_per_call(args.bench, benchmark, function, 0.05)
            if long_calls == short_calls:
                counts.append(long)
            else:
                counts.append((long * long_calls - short * short_calls) / (long_calls - short_calls))
        print(f"| {figure} | {counts[0]:,.0f} | {counts[1]:,.0f} | {counts[0] / counts[1]:.2f}× |",
              flush=True)


if __name__ == "__main__":
    sys.exit(main())
