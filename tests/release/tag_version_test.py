#!/usr/bin/env python3
"""packaging/macos/tag_version.py against tags and the Info.plist this build wrote (its version
is the project's): only the tag of exactly that version passes.

    tag_version_test.py SCRIPT INFO_PLIST"""
import os
import plistlib
import subprocess
import sys
import tempfile

script, info_plist = sys.argv[1], sys.argv[2]
with open(info_plist, "rb") as f:
    version = plistlib.load(f)["CFBundleShortVersionString"]
major, minor, patch = (version.split(".") + ["0", "0"])[:3]
# A binary plist as well: the one inside a built bundle may be either form.
with tempfile.NamedTemporaryFile(suffix=".plist", delete=False) as f:
    plistlib.dump({"CFBundleShortVersionString": version}, f, fmt=plistlib.FMT_BINARY)
    binary_plist = f.name

CASES = [
    (f"v{version}", info_plist, 0, f"matches the app's version {version}"),
    (f"v{version}", binary_plist, 0, f"matches the app's version {version}"),
    (f"v{int(major) + 1}.0.0", info_plist, 1, f"but the app is version '{version}'"),
    (f"v{major}.{minor}.{int(patch) + 1}", info_plist, 1, "set the version and tag that commit"),
    (f"v{version}-rc1", info_plist, 1, "is not a release tag"),
    (version, info_plist, 1, "is not a release tag"),
    (f"v{version}.0.0", info_plist, 1, "is not a release tag"),
]
failures = 0
for tag, plist, status, text in CASES:
    result = subprocess.run([sys.executable, script, tag, plist], capture_output=True, text=True)
    if result.returncode != status or text not in result.stdout:
        failures += 1
        print(f"FAILED  {tag}: status {result.returncode} (expected {status}), expected {text!r} in:\n{result.stdout}")
    else:
        print(f"ok      {tag} ({'binary' if plist == binary_plist else 'XML'} plist)")
os.unlink(binary_plist)
sys.exit(1 if failures else 0)
