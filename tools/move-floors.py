#!/usr/bin/env python3
"""Moves the source tree into the folders of its floors (docs/architecture.md) and rewrites every
path that names a moved file, so the same move can be replayed over another branch's files.

    python3 tools/move-floors.py [--dry-run]

Run at the top of a git checkout with a clean tree. Each move is a `git mv`; then every tracked
text file (this script excepted) has the old paths replaced by the new ones: includes, CMake files,
scripts and docs alike. Files that a branch adds under a moved folder move with it.
"""
import argparse
import os
import re
import subprocess
import sys

# Single files that go down a floor: (old path, new path).
FILE_MOVES = [
    *[(f"common/{name}", f"base/{name}") for name in (
        "text.h", "text.cpp", "timer_queue.h", "timer_queue.cpp", "string_tokenizer.h",
        "string_tokenizer.cpp", "program_exception.h", "program_exception.cpp", "secure_wipe.h",
        "log_location.h")],
    ("service/sha256.h", "base/sha256.h"),
    ("service/sha256.cpp", "base/sha256.cpp"),
    # Moved before the folders were: a branch's own includes of it are rewritten all the same.
    ("common/portal_message_kind.h", "portal/portal_message_kind.h"),
    *[(f"service/{name}", f"com/{name}") for name in (
        "HVDriveService.idl", "drive_service.h", "com_guards.h", "com_object.h",
        "safe_array_bytes.h", "safe_array_bytes.cpp", "drive_data_layout.h",
        "drive_data_layout.cpp")],
    ("platform/posix/include/hv_com.h", "com/posix/include/hv_com.h"),
    ("platform/posix/hv_com.cpp", "com/posix/hv_com.cpp"),
    ("platform/win32/include/hv_com.h", "com/win32/include/hv_com.h"),
]

# Whole folders, after the single files: (old folder, new folder).
FOLDER_MOVES = [
    ("platform/posix", "posix"),
    ("platform/win32", "win32"),
    ("platform/machine", "machine"),
]

BOUNDARY_BEFORE = r"(?<![\w.-])"
BOUNDARY_AFTER = r"(?![\w.])"


def rewrites():
    """(pattern, replacement) in the order they apply; longer names before their prefixes."""
    rules = []
    for old, new in FILE_MOVES:
        rules.append((BOUNDARY_BEFORE + re.escape(old) + BOUNDARY_AFTER, new))
    for layer in ("posix", "win32", r"${HV_PLATFORM}"):
        rules.append((BOUNDARY_BEFORE + re.escape(f"platform/{layer}/include") + BOUNDARY_AFTER,
                      f"com/{layer}/include"))
    rules.append((BOUNDARY_BEFORE + re.escape("platform/${HV_PLATFORM}") + r"(?![\w./])",
                  "${HV_PLATFORM}"))
    for old, new in FOLDER_MOVES:
        rules.append((BOUNDARY_BEFORE + re.escape(old) + r"(?![\w.])", new))
    return [(re.compile(pattern), replacement) for pattern, replacement in rules]


def git(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout


def tracked_files():
    return [path for path in git("ls-files", "-z").split("\0") if path]


def move(old, new, dry_run):
    print(f"git mv {old} {new}")
    if dry_run:
        return
    os.makedirs(os.path.dirname(new) or ".", exist_ok=True)
    git("mv", old, new)


def move_files(dry_run):
    files = set(tracked_files())
    for old, new in FILE_MOVES:
        if old in files:
            move(old, new, dry_run)
    files = set(tracked_files()) if not dry_run else files
    for old_folder, new_folder in FOLDER_MOVES:
        for path in sorted(files):
            if path.startswith(old_folder + "/") and not dry_run:
                move(path, new_folder + path[len(old_folder):], dry_run)
            elif path.startswith(old_folder + "/"):
                print(f"git mv {path} {new_folder + path[len(old_folder):]}")


def rewrite_paths(dry_run):
    rules = rewrites()
    me = os.path.relpath(os.path.abspath(__file__), os.getcwd()).replace(os.sep, "/")
    changed = 0
    for path in tracked_files():
        if path == me or not os.path.isfile(path):
            continue
        with open(path, "rb") as source:
            raw = source.read()
        if b"\0" in raw:
            continue
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            continue
        new_text = text
        for pattern, replacement in rules:
            new_text = pattern.sub(lambda _: replacement, new_text)
        if new_text != text:
            changed += 1
            print(f"rewrote {path}")
            if not dry_run:
                with open(path, "wb") as target:
                    target.write(new_text.encode("utf-8"))
    return changed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dry-run", action="store_true", help="print what would change")
    options = parser.parse_args()
    if git("rev-parse", "--show-toplevel").strip() != os.getcwd():
        sys.exit("run at the top of the checkout")
    move_files(options.dry_run)
    changed = rewrite_paths(options.dry_run)
    print(f"{changed} file(s) rewritten")


if __name__ == "__main__":
    main()
