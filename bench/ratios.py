#!/usr/bin/env python3
"""Prints docs/performance.md's table from hv_bench's JSON results: the best CPU time of each
figure over its reference's, from the same process, and whether the goal is met. On a shared,
noisy machine the fastest of the repetitions is the one least disturbed by the others' work.
Rows without a goal are detail, printed for the comparison they make.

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
    q = "Derivation/Portable/"
    fastest_openssl = min(("OpenSslLowLevel", "OpenSslEvp", "OpenSslOneShot"),
                          key=lambda name: m[d + name])
    portable_openssl = min(("OpenSslLowLevel", "OpenSslEvp"), key=lambda name: p[q + name])

    def agent_share(drives):
        return m[f"DevicePoll/NoChange/{drives}"] - m[f"DevicePoll/StandInCalls/{drives}"]

    # (what, goal, ours, reference, reference named, bound or None, benchmarks)
    rows = [
        ("Key derivation, SHA-extension path", "≤ 1.0× OpenSSL's fastest API",
         m[d + "Ours"], m[d + fastest_openssl], f"OpenSSL {fastest_openssl}", 1.0, d),
        ("Key derivation, SHA-extension path", "≤ 1.2× dependent-chain limit",
         m[d + "Ours"], m[d + "DependentChainLimit"],
         "DependentChainLimit (1000 single-block compressions in registers)", 1.2, d),
        ("General per-hash engine, SHA extensions, 1000 hashes one by one", "(detail)",
         m[d + "GeneralEngine"], m[d + "DependentChainLimit"], "DependentChainLimit", None, d),
        ("General per-hash engine, SHA extensions, 1000 hashes one by one", "(detail)",
         m[d + "GeneralEngine"], m[d + fastest_openssl], f"OpenSSL {fastest_openssl}", None, d),
        ("One message of 1000 blocks, ours", "(detail: no dependent chain)", m[d + "LongMessage"],
         m[d + "OpenSslLongMessage"], "OpenSSL, the same message", None, d),
        ("Key derivation, portable path", "≤ 1.1× OpenSSL without SHA extensions", p[q + "Ours"],
         p[q + portable_openssl], f"OpenSSL {portable_openssl}, SHA masked", 1.1,
         q + " (masked run)"),
        ("Key derivation, portable path", "(detail)", p[q + "Ours"], p[q + "DependentChainLimit"],
         "portable DependentChainLimit", None, q + " (masked run)"),
        ("General per-hash engine, portable, 1000 hashes one by one", "(detail)",
         p[q + "GeneralEngine"], p[q + portable_openssl], f"OpenSSL {portable_openssl}, SHA masked",
         None, q + " (masked run)"),
    ]
    for volumes in (1, 16):
        plural = "s" if volumes > 1 else ""
        rows.append((f"device.post body, {volumes} volume{plural}, wire bytes",
                     "≤ 0.8× nlohmann::json", m[f"DeviceBody/Ours/{volumes}"],
                     m[f"DeviceBody/Nlohmann/{volumes}"], "nlohmann::json, usual way, dumped", 0.8,
                     "DeviceBody/"))
    rows.append(("app.post body, wire bytes", "≤ 0.8× nlohmann::json", m["AppBody/Ours"],
                 m["AppBody/Nlohmann"], "nlohmann::json, usual way, dumped", 0.8, "AppBody/"))
    for volumes in (1, 16):
        plural = "s" if volumes > 1 else ""
        rows.append((f"Device model alone, {volumes} volume{plural}", "(detail)",
                     m[f"DeviceDocument/Ours/{volumes}"], m[f"DeviceDocument/Nlohmann/{volumes}"],
                     "nlohmann::json, nested initializer lists", None, "DeviceDocument/"))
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
        met = "—" if bound is None else ("yes" if ratio <= bound else "no")
        print(f"| {what} | {goal} | {ours / 1000:.1f} µs | {named}: {reference / 1000:.1f} µs "
              f"| {ratio:.2f}× | {met} | `{benchmarks}` |")


if __name__ == "__main__":
    main(*sys.argv[1:3])
