#!/usr/bin/env python3
"""Fails a release whose tag names another version than the app it would ship.

    tag_version.py TAG INFO_PLIST

TAG is the pushed tag ("v1.2.0"), INFO_PLIST the built app's Info.plist (Contents/Info.plist, XML
or binary). Exits 0 when the tag is "v" followed by exactly the bundle's
CFBundleShortVersionString, which comes from the project's VERSION in CMakeLists.txt; otherwise
prints why and exits 1."""
import plistlib
import re
import sys


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tag, path = argv
    with open(path, "rb") as f:
        version = plistlib.load(f).get("CFBundleShortVersionString")
    match = re.fullmatch(r"v([0-9]+(?:\.[0-9]+){0,2})", tag)
    if not match:
        print(f"the tag {tag!r} is not a release tag: v followed by one to three numbers joined by dots "
              f"(the app's version is {version!r})")
        return 1
    if match.group(1) != version:
        print(f"the tag {tag!r} names version {match.group(1)}, but the app is version {version!r} "
              "(project VERSION in CMakeLists.txt): set the version and tag that commit")
        return 1
    print(f"the tag {tag} matches the app's version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
