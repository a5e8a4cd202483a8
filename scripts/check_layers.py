#!/usr/bin/env python3
"""Checks that every #include in src/ points down the layers, never up.

Usage: check_layers.py SRC_DIR

Each folder of src/ may include its own headers and those of the folders
listed for it below; anything else is an arrow that runs back up (or across,
between the window and vantle-cli) and is reported with its file and line.
Exit status 1 when any is found.
"""
import pathlib
import re
import sys

# Folder -> the folders its files may include besides their own. The most
# specific folder of a file is the one that counts (operations/calibration
# before operations).
ALLOWED = {
    "util": set(),
    "can": {"util"},
    "canopen": {"util", "can"},
    "drive": {"util", "canopen"},
    "sim/device": {"util", "can", "canopen"},
    "sim/vantle": {"util", "can", "canopen", "sim/device"},
    "link": {"util", "can", "canopen", "sim/device", "sim/vantle"},
    "runner": {"util", "can", "canopen", "link"},
    "operations": {"util", "can", "canopen", "drive", "link", "runner"},
    "operations/calibration": {"util", "can", "canopen", "drive", "operations"},
    "app": {"util", "can", "canopen", "drive", "link", "runner", "operations",
            "operations/calibration"},
    "cli": {"util", "can", "canopen", "drive", "link", "runner", "operations",
            "operations/calibration"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path: str) -> str | None:
    """The most specific folder of ALLOWED that `path` lies in."""
    best = None
    for folder in ALLOWED:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main() -> int:
    src = pathlib.Path(sys.argv[1])
    wrong = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".cpp", ".hpp", ".h", ".in"):
            continue
        relative = file.relative_to(src).as_posix()
        own = folder_of(relative)
        if own is None:
            wrong.append(f"{relative}: in no known layer")
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue
            target = folder_of(match.group(1))
            if target is None or target == own or target in ALLOWED[own]:
                continue
            wrong.append(f"{relative}:{number}: {own} includes {match.group(1)} ({target})")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
