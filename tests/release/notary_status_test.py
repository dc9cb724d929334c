#!/usr/bin/env python3
"""packaging/macos/notary_status.py against outputs of `notarytool submit --wait --output-format
json`: only "Accepted" passes; an "Invalid" verdict (after which notarytool itself exits 0), a
wait that timed out (still "In Progress") and an output without a verdict all fail, each with its
own status.

    notary_status_test.py SCRIPT SAMPLES_DIR"""
import subprocess
import sys

script, samples = sys.argv[1], sys.argv[2]
CASES = [
    ("accepted.json", 0, ["id 2efe2717-52ef-43a5-96dc-0797e4ca1041", "status Accepted"]),
    ("invalid.json", 1, ["id 9a4d2f1e-6b0c-4c8e-9d61-3f2b7e5a8c10", "status Invalid"]),
    ("timed-out.json", 3, ["id 5c1e8b2a-0f3d-4e7a-b9c6-2d8f1a4e6b30", "status In Progress"]),
    ("no-verdict.txt", 2, ["no notarization verdict"]),
]
failures = 0
for sample, status, texts in CASES:
    result = subprocess.run([sys.executable, script, f"{samples}/{sample}"], capture_output=True, text=True)
    missing = [t for t in texts if t not in result.stdout]
    if result.returncode != status or missing:
        failures += 1
        print(f"FAILED  {sample}: status {result.returncode} (expected {status}), missing {missing}\n{result.stdout}")
    else:
        print(f"ok      {sample}")
sys.exit(1 if failures else 0)
