#!/usr/bin/env python3
"""Checks the shipped Windows binaries (the agent's executable, the setup DLL):

    check_release_binaries.py FILE...

Each must be a 64-bit PE file that Windows loads at a random address, high-entropy 64-bit
addresses included (DYNAMIC_BASE and HIGH_ENTROPY_VA, with base relocations to make that
possible), with data execution prevention (NX_COMPAT); stripped (no symbol table, no DWARF
sections, only a .gnu_debuglink naming its separate debug file). An executable carries an
application manifest that asks for no elevation (asInvoker) and names its supported Windows
versions. Exits 1 on the first file that fails, naming what is missing."""

import struct
import sys
from pathlib import Path

PE32_PLUS = 0x20B
DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT = 0x40, 0x20, 0x100
IMAGE_FILE_DLL = 0x2000
BASE_RELOCATION_DIRECTORY = 5
MANIFEST_MARKS = (b'requestedExecutionLevel level="asInvoker"',
                  b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
                  b"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}")  # Windows 7


def sections(data, header, count, optional_size):
    names = []
    table = header + 24 + optional_size
    strings = None
    symbols_at, symbol_count = struct.unpack_from("<II", data, header + 12)
    if symbols_at:
        strings = symbols_at + 18 * symbol_count
    for index in range(count):
        raw = data[table + 40 * index: table + 40 * index + 8].rstrip(b"\0")
        if raw.startswith(b"/") and strings is not None:  # a long name in the string table
            at = strings + int(raw[1:])
            raw = data[at:data.index(b"\0", at)]
        names.append(raw.decode("latin-1"))
    return names


def problems(path):
    data = Path(path).read_bytes()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        return ["not a PE file"]
    count, = struct.unpack_from("<H", data, header + 6)
    _symbols_at, symbol_count, optional_size, characteristics = struct.unpack_from(
        "<IIHH", data, header + 12)
    optional = header + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic != PE32_PLUS:
        return ["not a 64-bit image"]
    dll_characteristics, = struct.unpack_from("<H", data, optional + 70)
    relocations = struct.unpack_from("<II", data, optional + 112 + 8 * BASE_RELOCATION_DIRECTORY)
    found = []
    for flag, name in ((DYNAMIC_BASE, "DYNAMIC_BASE"), (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"),
                       (NX_COMPAT, "NX_COMPAT")):
        if not dll_characteristics & flag:
            found.append(f"no {name}")
    if relocations[1] == 0:
        found.append("no base relocations (a random base needs them)")
    if symbol_count:
        found.append("a symbol table (not stripped)")
    names = sections(data, header, count, optional_size)
    debug = [n for n in names if n.startswith(".debug")]
    if debug:
        found.append(f"debug sections {', '.join(debug)} (not stripped)")
    if ".gnu_debuglink" not in names:
        found.append("no .gnu_debuglink to its debug file")
    if not characteristics & IMAGE_FILE_DLL:
        found += [f"no manifest mark {mark.decode()}" for mark in MANIFEST_MARKS
                  if mark not in data]
    return found


def main(files):
    failed = False
    for path in files:
        found = problems(path)
        print(f"{path}: " + ("; ".join(found) if found else
                             "DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, stripped"
                             + ("" if path.lower().endswith(".dll") else ", manifest")))
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
