#!/usr/bin/env python3
"""tests/release/check_workflows.py against sample workflows (tests/release/samples/workflows/):
each case a workflow that must pass or must fail for a stated reason, on a stated day.

    check_workflows_test.py CHECKER SOURCE_DIR SAMPLES_DIR"""
import subprocess
import sys

checker, source, samples = sys.argv[1:]

# (workflow, the day, passes, texts the output must hold)
CASES = [
    ("sound.yml", "2027-01-01", True, ["no problems"]),
    ("retired-runner.yml", "2026-11-01", False,
     ["job lint runs on macos-13, which GitHub retired on 2025-12-04"]),
    ("retired-runner.yml", "2026-11-02", False,
     ["job smoke runs on macos-14, which GitHub retired on 2026-11-02: the job would wait in the queue",
      "job lint runs on macos-13"]),
    ("node20-actions.yml", "2027-01-01", False,
     ["actions/checkout@v4 runs on Node 20, which GitHub removed from its runners; use actions/checkout@v5",
      "actions/upload-artifact@v5 runs on Node 20",
      "actions/download-artifact@v6.0.0 runs on Node 20"]),
    # Also a workflow with macOS jobs, where every step needs a time limit.
    ("default-xcode.yml", "2027-01-01", False,
     ["job package, step Notarize builds, signs or notarizes with whatever Xcode the image defaults to"]),
]
failures = 0
for workflow, today, passes, texts in CASES:
    result = subprocess.run([sys.executable, checker, source, "--workflow", f"{samples}/{workflow}", "--today", today],
                            capture_output=True, text=True)
    problems = []
    if (result.returncode == 0) != passes:
        problems.append(f"exit status {result.returncode}, expected it to {'pass' if passes else 'fail'}")
    problems += [f"missing: {text}" for text in texts if text not in result.stdout]
    if workflow == "retired-runner.yml" and today == "2026-11-01" and "macos-14" in result.stdout:
        problems.append("macos-14 refused the day before its retirement")
    if problems:
        failures += 1
        print(f"FAILED  {workflow} on {today}")
        for problem in problems:
            print("        " + problem)
        print(result.stdout + result.stderr)
    else:
        print(f"ok      {workflow} on {today}")
sys.exit(1 if failures else 0)
