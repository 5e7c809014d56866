#!/usr/bin/env python3
"""Idle cost of the posix agent beside its floor: CPU per minute, children included, and peak RSS.

    bench/measure-idle.py [--build build/release] [--seconds 60] [--warmup 10]

Runs, one after another on fresh machine roots: the agent with a running drive service of 0 and
64 drives (two volumes each), with portal-sim up and with no portal (the stand-in's call journal
off), the 64 drives again with the journal on, then a terminal server of 50 sessions (each an
agent and a portal-sim, all idle). In the same minutes, on the same machine root, runs the floor
(bench/idle_floor: only the calls a one-second poll must make: one process listing and one portal
probe a second, the helper cleanup's taskkill every fifth second; one floor per agent) and prints
the agent's CPU over the floor's.

CPU is the time the process's threads spent on a processor (/proc/<pid>/task/*/schedstat, in
nanoseconds) plus that of its ended children (taskkill; cutime and cstime of /proc/<pid>/stat,
which the kernel reports in clock ticks of 10 ms), over the measuring window, scaled to one
minute; peak RSS is VmHWM. portal-sim keeps its state files outside the machine root, so that its
writes do not wake the agents' watch of machine.json, as a real portal's files would not."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

def cpu_ms(pid):
    """The time the process's threads have run, to the nanosecond (the tick-based utime and stime
    of /proc/<pid>/stat resolve only 10 ms)."""
    return sum(int((task / "schedstat").read_text().split()[0])
               for task in Path(f"/proc/{pid}/task").iterdir()) / 1e6


TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def children_cpu_ms(pid):
    """The CPU of the process's children that have ended and been reaped (cutime + cstime)."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[13]) + int(fields[14])) * TICK_MS


def cpu(pid):
    """(own, children) in ms so far."""
    return cpu_ms(pid), children_cpu_ms(pid)


def peak_rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


LETTERS = "DEFGHIJKLMNOPQRSTUVWXY"  # the machine's drive letters besides C:


def drives(count, journal=False):
    """A running drive service with `count` drives of two volumes each. The machine has 22 free
    letters, so from the twelfth drive on the letters repeat: every drive still asks for its two
    volumes' labels and sizes on every poll. The call journal is off unless asked for: on Windows
    the service is a process of its own, and here the stand-in runs inside the agent, so its
    journal writes would be counted as the agent's."""
    def letters(i):
        return LETTERS[(2 * i) % len(LETTERS)] + LETTERS[(2 * i + 1) % len(LETTERS)]
    service = {"state": "running", "journal": journal, "drives": [
        {"deviceClass": 3, "typePart1": "WXYZ", "typePart2": "0002", "serial": f"SN{i:04d}",
         "displayName": f"Drive {i}", "capacity": 2000365289472, "letters": letters(i)}
        for i in range(count)]}
    volumes = {letter: {"label": f"Data {letter}", "driveType": "fixed", "readOnly": False,
                        "totalBytes": 2000363188224, "freeBytes": 1940352294912}
               for letter in LETTERS} if count else {}
    return {"driveService": service, "volumes": volumes}


def taskkill_cpu_per_run(build, runs=20):
    """The helper cleanup's taskkill, run by this script: its CPU per run from wait4, to the
    microsecond (the per-minute figures above it count the agents' runs in clock ticks)."""
    root = Path(tempfile.mkdtemp(prefix="hv-idle-taskkill-"))
    (root / "machine.json").write_text(json.dumps({"user": "idle"}))
    env = dict(os.environ, HV_MACHINE_ROOT=str(root))
    program = build / "tools" / "taskkill" / "taskkill"
    total = 0.0
    try:
        for _ in range(runs):
            pid = os.posix_spawn(program, [str(program), "/f", "/im", "HVDiskToolkitHelper.exe"],
                                 env, file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull,
                                                     os.O_WRONLY, 0),
                                                    (os.POSIX_SPAWN_DUP2, 1, 2)])
            _, _, usage = os.wait4(pid, 0)
            total += usage.ru_utime + usage.ru_stime
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return total / runs * 1000


def run(build, description, sessions, portal, seconds, warmup):
    root = Path(tempfile.mkdtemp(prefix="hv-idle-"))
    portal_files = Path(tempfile.mkdtemp(prefix="hv-idle-portal-"))
    (root / "drives" / "c").mkdir(parents=True)
    (root / "machine.json").write_text(json.dumps(description))
    env = dict(os.environ, HV_MACHINE_ROOT=str(root),
               PATH=f"{build / 'tools' / 'taskkill'}:{os.environ['PATH']}")
    processes, agents, floors = [], [], []
    try:
        for session in sessions:
            session_env = dict(env, HV_SESSION_ID=str(session["id"])) if "id" in session else env
            if portal:
                processes.append(subprocess.Popen(
                    [build / "tools" / "portal-sim" / "portal-sim", "--state",
                     portal_files / f"portal-{session.get('id', 0)}.json"], env=session_env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            agent = subprocess.Popen([build / "HVVazozAdivu"], env=session_env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            processes.append(agent)
            agents.append(agent)
            floor = subprocess.Popen([build / "bench" / "hv_idle_floor"], env=session_env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            processes.append(floor)
            floors.append(floor)
        time.sleep(warmup)
        start = [cpu(p.pid) for p in agents + floors]
        time.sleep(seconds)
        end = [cpu(p.pid) for p in agents + floors]
        scale = 60.0 / seconds
        own = [(e[0] - s[0]) * scale for s, e in zip(start, end)]
        children = [(e[1] - s[1]) * scale for s, e in zip(start, end)]
        n = len(agents)
        rss = [peak_rss_kb(a.pid) for a in agents]
        return {"own": sum(own[:n]), "children": sum(children[:n]),
                "floor_own": sum(own[n:]), "floor_children": sum(children[n:]),
                "peak": max(rss), "total": sum(rss)}
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            process.wait()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(portal_files, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release", type=Path)
    parser.add_argument("--seconds", default=60, type=float)
    parser.add_argument("--warmup", default=10, type=float)
    parser.add_argument("--sessions", default=50, type=int)
    args = parser.parse_args()
    print(f"load average at the start: {' '.join(Path('/proc/loadavg').read_text().split()[:3])}")
    print("| What | Agent CPU per minute (own + children) | Floor (own + children) "
          "| Agent / floor | Peak RSS |")
    print("|---|---|---|---|---|")

    def row(what, r, rss):
        agent = r["own"] + r["children"]
        floor = r["floor_own"] + r["floor_children"]
        print(f"| {what} | {agent:.1f} ms ({r['own']:.1f} + {r['children']:.1f}) "
              f"| {floor:.1f} ms ({r['floor_own']:.1f} + {r['floor_children']:.1f}) "
              f"| {agent / floor:.2f} | {rss} |", flush=True)

    cases = [(count, portal, False) for count in (0, 64) for portal in (True, False)]
    for count, portal, journal in cases + [(64, True, True)]:
        r = run(args.build, {"user": "idle", **drives(count, journal)}, [{}], portal,
                args.seconds, args.warmup)
        row(f"agent, {count} drives, portal {'up' if portal else 'absent'}"
            f"{', stand-in journal on' if journal else ''}", r, f"{r['peak'] / 1024:.1f} MB")
    table = [{"id": i + 1, "user": f"user{i + 1}"} for i in range(args.sessions)]
    r = run(args.build, {"sessions": table, **drives(0)}, table, True, args.seconds, args.warmup)
    row(f"{args.sessions} sessions (agents together, floors together), portal-sim each", r,
        f"{r['total'] / 1024:.1f} MB in all (largest {r['peak'] / 1024:.1f} MB)")
    print(f"\ntaskkill: {taskkill_cpu_per_run(args.build):.2f} ms CPU a run (20 runs, wait4)")
    print(f"load average at the end: {' '.join(Path('/proc/loadavg').read_text().split()[:3])}")


if __name__ == "__main__":
    sys.exit(main())
