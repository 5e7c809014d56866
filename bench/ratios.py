#!/usr/bin/env python3
"""Prints docs/performance.md's table from hv_bench's JSON results: the best CPU time of each
figure over its reference's, from the same process, and whether the goal is met. On a shared,
noisy machine the fastest of the repetitions is the one least disturbed by the others' work.

    ratios.py MACHINE.json SHA_MASKED.json
"""
import json
import sys


def best_times(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    best = {}
    for run in runs:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["run_name"]
        best[name] = min(best.get(name, float("inf")), run["cpu_time"])
    return best


def main(machine_path, masked_path):
    m = best_times(machine_path)
    p = best_times(masked_path)
    d = "Derivation/ShaExtensions/"
    fastest_openssl = min(("OpenSslLowLevel", "OpenSslEvp", "OpenSslOneShot"),
                          key=lambda name: m[d + name])
    limit = min(("RegisterChainLimit", "OpenSslLongMessage"), key=lambda name: m[d + name])
    portable_openssl = min(("OpenSslLowLevel", "OpenSslEvp"),
                           key=lambda name: p["Derivation/Portable/" + name])

    def agent_share(drives):
        return m[f"DevicePoll/NoChange/{drives}"] - m[f"DevicePoll/StandInCalls/{drives}"]

    rows = [
        ("Key derivation, SHA-extension path", "≤ 1.0× OpenSSL's fastest API",
         m[d + "Ours"], m[d + fastest_openssl], f"OpenSSL {fastest_openssl}", 1.0,
         "Derivation/ShaExtensions/"),
        ("Key derivation, SHA-extension path", "≤ 1.2× register-chain limit",
         m[d + "Ours"], m[d + limit], f"{limit} (1000 blocks)", 1.2, "Derivation/ShaExtensions/"),
        ("Key derivation, portable path", "≤ 1.1× OpenSSL without SHA extensions",
         p["Derivation/Portable/Ours"], p["Derivation/Portable/" + portable_openssl],
         f"OpenSSL {portable_openssl}, SHA masked", 1.1, "Derivation/Portable/ (masked run)"),
    ]
    for volumes in (1, 16):
        rows.append((f"Device document, {volumes} volume{'s' if volumes > 1 else ''}",
                     "≤ 0.8× nlohmann::json", m[f"DeviceDocument/Ours/{volumes}"],
                     m[f"DeviceDocument/Nlohmann/{volumes}"], "nlohmann::json build + dump", 0.8,
                     "DeviceDocument/"))
    rows.append(("No-change poll, agent's share", "cost(64) / cost(8) ≤ 8.5", agent_share(64),
                 agent_share(8), "the same at 8 drives", 8.5,
                 "DevicePoll/NoChange − DevicePoll/StandInCalls"))
    rows.append(("Reconciliation alone", "cost(64) / cost(8) ≤ 8.5",
                 m["DevicePoll/Reconcile/64"], m["DevicePoll/Reconcile/8"],
                 "the same at 8 drives", 8.5, "DevicePoll/Reconcile/"))

    print("| What | Goal | Ours | Reference | Ratio | Met | Benchmarks |")
    print("|---|---|---|---|---|---|---|")
    for what, goal, ours, reference, named, bound, benchmarks in rows:
        ratio = ours / reference
        print(f"| {what} | {goal} | {ours / 1000:.1f} µs | {named}: {reference / 1000:.1f} µs "
              f"| {ratio:.2f}× | {'yes' if ratio <= bound else 'no'} | `{benchmarks}` |")


if __name__ == "__main__":
    main(*sys.argv[1:3])
