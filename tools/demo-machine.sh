#!/usr/bin/env bash
# Lays out the demo machine in the folder given (made when missing): demo/machine.json, the
# folders of the two installed apps, and the unlock tool on the locked drive's first volume.
set -euo pipefail
machine="${1:?usage: demo-machine.sh DIR}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$machine/drives/c/Program Files/Halvorn/HV Zivi Zadoduv" \
         "$machine/drives/c/Program Files (x86)/Halvorn/HV Ror Avududu"
cp "$source_dir/demo/machine.json" "$machine/machine.json"
# The locked drive's first volume carries the unlock tool, so the portal offers to open it.
mkdir -p "$machine/drives/h" && : > "$machine/drives/h/HV Unlocker.exe"
