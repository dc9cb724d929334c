#!/usr/bin/env python3
"""Fails when an include points up the layers.

The folders are layers, bottom to top: base/, config/, bridge/, then window/ and desktop/ (one
rank: they may include one another), platform/ with its backends, and app/ at the top. A file may
include its own layer and the layers below it, never one above: an arrow that points up puts the
two layers in a loop. The build links the layers the same way (one library per folder, each
linked whole into a program with only what is below it), so a call that points up fails to link.

    check_layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

RANK = {"base": 0, "config": 1, "bridge": 2, "window": 3, "desktop": 3, "platform": 4, "app": 5}
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*"([^"]+)"', re.MULTILINE)


def order():
    """The layers from the bottom up, one rank a step: "base/ < config/ < ... < app/"."""
    ranks = sorted(set(RANK.values()))
    return " < ".join(" and ".join(f"{name}/" for name, r in RANK.items() if r == rank) for rank in ranks)


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    faults = []
    checked = 0
    for layer, rank in RANK.items():
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in {".cpp", ".hpp", ".h", ".mm"} or "check" in path.relative_to(root).parts[2:3]:
                continue
            checked += 1
            for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                top = target.split("/", 1)[0]
                if top in RANK and RANK[top] > rank:
                    faults.append(f"{path.relative_to(root)} includes {target}: this arrow runs up, from {layer}/ "
                                  f"to {top}/ above it. Arrows run down only; move what {layer}/ needs into "
                                  f"{layer}/ or below, or let {top}/ hand it down as a value.")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"the layers, bottom to top: {order()}", file=sys.stderr)
    if checked == 0:
        print(f"no sources found under {root}", file=sys.stderr)
        return 1
    print(f"{checked} files, {len(faults)} includes pointing up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
