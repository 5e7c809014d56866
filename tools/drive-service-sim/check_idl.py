#!/usr/bin/env python3
"""Checks that com/HVDriveService.idl declares the interfaces of com/drive_service.h:
the same identifiers, the same operations in the same slot order, the same parameter counts.

Usage: check_idl.py <drive_service.h> <HVDriveService.idl>; exit status 0 when they agree.
"""
import re
import sys

INTERFACES = ["IDrive", "IDriveCollection", "IDriveService"]
IDENTIFIERS = {
    "IDrive": "IID_IDrive",
    "IDriveCollection": "IID_IDriveCollection",
    "IDriveService": "IID_IDriveService",
    "IDriveServiceEvents": "IID_IDriveServiceEvents",
    "HVDriveService": "CLSID_HVDriveService",
    "HVDriveServiceLib": "LIBID_HVDriveServiceLib",
}


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def parameter_count(parameters):
    parameters = parameters.strip()
    if not parameters or parameters == "void":
        return 0
    depth, count = 0, 1
    for c in parameters:
        depth += c in "([<"
        depth -= c in ")]>"
        count += c == "," and depth == 0
    return count


def body_of(text, pattern):
    match = re.search(pattern, text)
    if not match:
        return None
    start = text.index("{", match.end() - 1)
    depth = 0
    for i in range(start, len(text)):
        depth += text[i] == "{"
        depth -= text[i] == "}"
        if depth == 0:
            return text[start + 1 : i]
    return None


def header_operations(header, name):
    body = body_of(header, r"struct\s+%s\s*:\s*public\s+IDispatch\s*\{" % name)
    return [
        (m.group(1), parameter_count(m.group(2)))
        for m in re.finditer(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\(([^;]*?)\)\s*=\s*0;", body or "")
    ]


def idl_operations(idl, name):
    body = body_of(idl, r"interface\s+%s\s*:\s*IDispatch\s*\{" % name)
    return [
        (m.group(1), parameter_count(m.group(2)))
        for m in re.finditer(r"HRESULT\s+(\w+)\s*\(((?:[^()]|\([^()]*\))*)\)\s*;", body or "")
    ]


def header_guid(header, constant):
    m = re.search(constant + r"\s*=\s*\{\s*([^;]*)\};", header)
    if not m:
        return None
    numbers = [int(x, 16) for x in re.findall(r"0x([0-9a-fA-F]+)", m.group(1))]
    d1, d2, d3, *d4 = numbers
    return "%08X-%04X-%04X-%02X%02X-%s" % (d1, d2, d3, d4[0], d4[1], "".join("%02X" % b for b in d4[2:]))


def idl_guid(idl, name):
    m = re.search(r"uuid\(([0-9A-Fa-f-]+)\)[^\]]*\]\s*(?:interface|dispinterface|coclass|library)\s+%s\b" % name, idl)
    return m.group(1).upper() if m else None


def main(header_path, idl_path):
    header = strip_comments(open(header_path, encoding="utf-8").read())
    idl = strip_comments(open(idl_path, encoding="utf-8").read())
    problems = []
    for name in INTERFACES:
        h, i = header_operations(header, name), idl_operations(idl, name)
        if not h:
            problems.append("%s: no operations found in the header" % name)
        if h != i:
            problems.append("%s: header %s\n  idl    %s" % (name, h, i))
    for name, constant in IDENTIFIERS.items():
        h, i = header_guid(header, constant), idl_guid(idl, name)
        if h is None or h != i:
            problems.append("%s: header %s, idl %s" % (name, h, i))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
