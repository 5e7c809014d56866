#!/usr/bin/env bash
# The demo: installs what is missing, builds the native agent and its peers, lays out the demo
# machine under build/demo-machine, and runs portal-sim and the agent until Ctrl-C
# (or for --seconds N).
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
mkdir -p "$machine/drives/c/Program Files/Halvorn/HV Zivi Zadoduv" \
         "$machine/drives/c/Program Files (x86)/Halvorn/HV Ror Avududu"
cp demo/machine.json "$machine/machine.json"
# The locked drive's first volume carries the unlock tool, so the portal offers to open it.
mkdir -p "$machine/drives/h" && : > "$machine/drives/h/HV Unlocker.exe"

export HV_MACHINE_ROOT="$machine"
export PATH="$PWD/$build/tools/taskkill:$PATH"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

"$build/tools/portal-sim/portal-sim" --state "$machine/portal-state.json" &
pids+=($!)
"$build/HVVazozAdivu" &
pids+=($!)

echo "agent and portal-sim run on $machine"
echo "edit $machine/machine.json to plug or unplug drives; the log is under $machine/drives/c/ProgramData/Halvorn/Logs"
if [[ -n "$seconds" ]]; then
    sleep "$seconds"
else
    wait "${pids[1]}"
fi
