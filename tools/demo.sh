#!/usr/bin/env bash
# The demo: installs what is missing, builds the native agent and its peers, lays out the demo
# machine under build/demo-machine, and runs portal-sim (with its page and the machine panel) and
# the agent until Ctrl-C (or for --seconds N). The first line after start-up is the page's address,
# with the run's secret; HV_DEMO_PORT picks its port (default: a free one).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=""
if [[ "${1:-}" == "--seconds" ]]; then seconds="${2:?--seconds needs a number}"; fi

bash tools/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target HVVazozAdivu portal-sim taskkill protect-password

build=build/dev
machine="$PWD/build/demo-machine"
rm -rf "$machine"
bash tools/demo-machine.sh "$machine"

export HV_MACHINE_ROOT="$machine"
export PATH="$PWD/$build/tools/taskkill:$PATH"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

# portal-sim's first line names its page; the rest (one line per message) follows as it comes.
exec 3< <(exec "$build/tools/portal-sim/portal-sim" --state "$machine/portal-state.json" \
                --http "127.0.0.1:${HV_DEMO_PORT:-0}" --machine-panel 2>&1)
pids+=($!)
read -r first <&3 || first=""
if [[ "$first" != "portal-sim: page "* ]]; then echo "${first:-portal-sim did not start}" >&2; exit 1; fi
echo "open ${first#portal-sim: page } in a browser: the portal's picture, live, and the machine's controls"
echo "(the address holds this run's secret: keep it to yourself)"
cat <&3 &
pids+=($!)
"$build/HVVazozAdivu" &
pids+=($!)

echo "agent and portal-sim run on $machine"
echo "the panel edits $machine/machine.json (so can you); the log is under $machine/drives/c/ProgramData/Halvorn/Logs"
if [[ -n "$seconds" ]]; then
    sleep "$seconds"
else
    wait "${pids[2]}"
fi
