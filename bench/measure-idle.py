#!/usr/bin/env python3
"""Idle cost of the posix agent: CPU per minute (the agent's own, children apart) and peak RSS.

    bench/measure-idle.py [--build build/release] [--seconds 60] [--warmup 10]

Runs, one after another on fresh machine roots: the agent with a running drive service of 0 and
64 drives, with portal-sim up and with no portal (the stand-in's call journal off), the 64 drives
again with the journal on, then a terminal server of 50 sessions (each an agent and a portal-sim,
all idle). CPU is the time the agent's threads spent on a processor (/proc/<pid>/task/*/schedstat,
in nanoseconds; children not included) over the measuring window, scaled to one minute; peak RSS
is VmHWM. portal-sim keeps its state files outside the machine root, so that its writes do not
wake the agents' watch of machine.json, as a real portal's files would not."""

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


def peak_rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def drives(count, journal=False):
    """A running drive service with `count` drives. Its call journal is off unless asked for: on
    Windows the service is a process of its own, and here the stand-in runs inside the agent, so
    its journal writes would be counted as the agent's."""
    service = {"state": "running", "journal": journal, "drives": [
        {"deviceClass": 3, "typePart1": "WXYZ", "typePart2": "0002", "serial": f"SN{i:04d}",
         "displayName": f"Drive {i}", "capacity": 2000365289472, "letters": ""}
        for i in range(count)]}
    return {"driveService": service}


def run(build, description, sessions, portal, seconds, warmup):
    root = Path(tempfile.mkdtemp(prefix="hv-idle-"))
    portal_files = Path(tempfile.mkdtemp(prefix="hv-idle-portal-"))
    (root / "drives" / "c").mkdir(parents=True)
    (root / "machine.json").write_text(json.dumps(description))
    env = dict(os.environ, HV_MACHINE_ROOT=str(root),
               PATH=f"{build / 'tools' / 'taskkill'}:{os.environ['PATH']}")
    processes, agents = [], []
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
        time.sleep(warmup)
        start = [cpu_ms(a.pid) for a in agents]
        time.sleep(seconds)
        used = sum(cpu_ms(a.pid) - s for a, s in zip(agents, start)) * 60.0 / seconds
        rss = [peak_rss_kb(a.pid) for a in agents]
        return used, max(rss), sum(rss)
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
    print("| What | CPU per minute | Peak RSS |")
    print("|---|---|---|")
    cases = [(count, portal, False) for count in (0, 64) for portal in (True, False)]
    for count, portal, journal in cases + [(64, True, True)]:
        used, peak, _ = run(args.build, {"user": "idle", **drives(count, journal)}, [{}], portal,
                            args.seconds, args.warmup)
        print(f"| agent, {count} drives, portal {'up' if portal else 'absent'}"
              f"{', stand-in journal on' if journal else ''} "
              f"| {used:.1f} ms | {peak / 1024:.1f} MB |", flush=True)
    table = [{"id": i + 1, "user": f"user{i + 1}"} for i in range(args.sessions)]
    used, peak, total = run(args.build, {"sessions": table, **drives(0)}, table, True,
                            args.seconds, args.warmup)
    print(f"| {args.sessions} sessions (agents together), portal-sim each | {used:.1f} ms "
          f"| {total / 1024:.1f} MB in all (largest {peak / 1024:.1f} MB) |")


if __name__ == "__main__":
    sys.exit(main())
