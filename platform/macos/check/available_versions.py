#!/usr/bin/env python3
"""Fails when an @available check in the backend names a macOS version the deployment target
already guarantees: such a branch claims that older systems are supported and is dead code on every
Mac the app runs on. Each version checked must be newer than the deployment target.

    available_versions.py --minimum VERSION SOURCE...

Prints each stale check as FILE:LINE; exits 1 if any."""
import argparse
import re
import sys


def version(text):
    return tuple(int(part) for part in text.split("."))


parser = argparse.ArgumentParser()
parser.add_argument("--minimum", required=True)
parser.add_argument("sources", nargs="+")
arguments = parser.parse_args()
minimum = version(arguments.minimum)
problems = []
for path in arguments.sources:
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            for checked in re.findall(r"@available\(\s*macOS\s+([0-9]+(?:\.[0-9]+)*)", line):
                if version(checked) <= minimum:
                    problems.append(f"{path}:{number}: @available(macOS {checked}) is always true at the deployment "
                                    f"target {arguments.minimum}: call it plainly")
for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print(f"every @available check is newer than the deployment target {arguments.minimum}")
