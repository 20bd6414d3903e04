#!/usr/bin/env python3
"""Fails when a source file includes from a layer above its own.

The floors, lowest first: core, sources, engine, cli (the command line as data), then commands and
mcp side by side, and app with the program's entry on top. A file may include its own folder and the
floors below it; commands and mcp, though level, never include each other. Inside sources the
registry is built from the readers, so no reader may include it: only the registry's own files do.
Usage: check_layers.py [ROOT] (default: the repository).
"""

import pathlib
import re
import sys

LEVELS = {"core": 0, "sources": 1, "engine": 2, "cli": 3, "commands": 4, "mcp": 4, "app": 5}
ENTRY = "app"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
REGISTRY = "sources/registry.h"
REGISTRY_FILES = {"sources/registry.h", "sources/registry.cpp"}


def floor_of(path):
    """The folder of a path relative to src/ that fixes its floor, or None for files outside the
    floors (generated headers)."""
    parts = pathlib.PurePosixPath(path).parts
    if len(parts) > 1 and parts[0] in LEVELS:
        return parts[0]
    if len(parts) == 1 and parts[0].startswith("main."):
        return ENTRY
    return None


def reaches_up(own, target):
    """Whether a file of folder `own` including one of folder `target` breaks the floors."""
    if LEVELS[target] != LEVELS[own]:
        return LEVELS[target] > LEVELS[own]
    return target != own


def violations(root):
    src = pathlib.Path(root) / "src"
    found = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        relative = file.relative_to(src).as_posix()
        own = floor_of(relative)
        if own is None:
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = floor_of(match.group(1))
            if target is not None and reaches_up(own, target):
                found.append(f"{file.relative_to(root)}:{number}: includes {match.group(1)} from a layer above its own")
            elif (match.group(1) == REGISTRY and relative.startswith("sources/")
                  and relative not in REGISTRY_FILES):
                found.append(f"{file.relative_to(root)}:{number}: a reader includes {REGISTRY}, which is built from it")
    return found


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = violations(root)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
