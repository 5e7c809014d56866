#!/usr/bin/env python3
"""Checks the source tree's #include lines against the floors of docs/architecture.md.

The floors table there names, for each floor, its folders and the floors its files may include.
A file belongs to the floor of the longest folder that holds it. Every C and C++ file in a listed
folder is read; each quoted include is found beside the file, at the top of the tree or in one of
the include folders the table names, and the floor of the file found must be the file's own or one
it may include. Any include that goes against the table, any circle of top-level folders or of
files, and any quoted include that is found nowhere is reported, and the check fails.

    tools/check-includes.py [--root DIR] [--rules FILE] [--summary]
"""
import argparse
import os
import re
import sys

RULES_HEADER = re.compile(r"^\|\s*floor\s*\|\s*folders\s*\|\s*may include\s*\|\s*$")
INCLUDE_FOLDERS = re.compile(r"^Include folders:\s*(.*)$", re.MULTILINE)
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
ANY = "*"


class Rules:
    def __init__(self):
        self.floors = {}  # floor -> set of floors it may include, or {ANY}
        self.folders = []  # (folder, floor), longest first
        self.include_folders = []

    def floor_of(self, path):
        for folder, floor in self.folders:
            if path.startswith(folder):
                return floor
        return None


def backticked(cell):
    return re.findall(r"`([^`]+)`", cell)


def read_rules(text):
    rules = Rules()
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if RULES_HEADER.match(line)), None)
    if start is None:
        raise SystemExit("no floors table (| floor | folders | may include |) in the rules")
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            raise SystemExit("a floors row needs three cells: " + line)
        floor = cells[0].strip("`")
        allowed = {name.strip().strip("`") for name in cells[2].split(",")}
        allowed.discard("—")
        allowed.discard("")
        rules.floors[floor] = allowed
        for folder in backticked(cells[1]):
            rules.folders.append((folder.rstrip("/") + "/", floor))
    rules.folders.sort(key=lambda entry: len(entry[0]), reverse=True)
    for floor, allowed in rules.floors.items():
        unknown = allowed - set(rules.floors) - {ANY}
        if unknown:
            raise SystemExit(f"floor {floor} may include unknown floors {sorted(unknown)}")
    found = INCLUDE_FOLDERS.search(text)
    if found:
        rules.include_folders = [f.rstrip("/") for f in backticked(found.group(1))]
    return rules


def source_files(root, rules):
    tops = sorted({folder.split("/")[0] for folder, _ in rules.folders})
    for top in tops:
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.relpath(os.path.join(directory, name), root)
                    yield path.replace(os.sep, "/")


def resolve(root, rules, including, name):
    candidates = [os.path.join(os.path.dirname(including), name), name]
    candidates += [os.path.join(folder, name) for folder in rules.include_folders]
    for candidate in candidates:
        normal = os.path.normpath(candidate).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, normal)):
            return normal
    return None


def find_circles(graph):
    """The strongly connected parts of more than one node (or a node that reaches itself)."""
    index, low, on_stack, stack, circles = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(graph.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            part = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.append(member)
                if member == node:
                    break
            if len(part) > 1 or node in graph.get(node, ()):
                circles.append(sorted(part))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return circles


def check(root, rules):
    problems, upward = [], 0
    file_graph, folder_graph = {}, {}
    for path in source_files(root, rules):
        floor = rules.floor_of(path)
        if floor is None:
            continue
        allowed = rules.floors[floor]
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for name in INCLUDE_LINE.findall(text):
            target = resolve(root, rules, path, name)
            if target is None:
                if ANY not in allowed:
                    problems.append(f'{path}: "{name}" is found nowhere')
                continue
            file_graph.setdefault(path, set()).add(target)
            here, there = path.split("/")[0], target.split("/")[0]
            if here != there:
                folder_graph.setdefault(here, set()).add(there)
            target_floor = rules.floor_of(target)
            if ANY in allowed or target_floor == floor:
                continue
            if target_floor is None or target_floor not in allowed:
                upward += 1
                problems.append(f'{path} ({floor}) includes "{name}" '
                                f"({target_floor or 'no floor'})")
    folder_circles = find_circles(folder_graph)
    file_circles = find_circles(file_graph)
    problems += ["folders in a circle: " + " -> ".join(c) for c in folder_circles]
    problems += ["files in a circle: " + " -> ".join(c) for c in file_circles]
    return problems, upward, len(folder_circles) + len(file_circles)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--rules", default=None, help="default: <root>/docs/architecture.md")
    parser.add_argument("--summary", action="store_true", help="print the counts as well")
    options = parser.parse_args()
    rules_path = options.rules or os.path.join(options.root, "docs", "architecture.md")
    with open(rules_path, encoding="utf-8") as rules_file:
        rules = read_rules(rules_file.read())
    problems, upward, circles = check(options.root, rules)
    for problem in problems:
        print(problem)
    if options.summary or problems:
        print(f"{upward} include(s) against the floors, {circles} circle(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
