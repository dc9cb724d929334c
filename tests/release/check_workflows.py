#!/usr/bin/env python3
"""Checks the CI workflows and the release scripts as far as a machine without GitHub can.

    check_workflows.py SOURCE_DIR

- every workflow parses as YAML, every job has a time limit, and in the macOS workflow every
  step has one too (a job waiting on a Mac, for the notary service, an app that does not quit
  or a stuck download, must end);
- every `run:` block passes `bash -n` and shellcheck (warnings and worse), as do the release
  scripts; `${{ ... }}` expressions are stood in for by a plain word first;
- AppleScript in the macOS workflow and its scripts speaks only to System Events: a hosted runner
  lets osascript send Apple Events to System Events, while the first event to another
  application waits for a consent nobody can give.
Prints every problem; exits 1 if any."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml

source = sys.argv[1]
problems = []
SCRIPTS = ["packaging/macos/*.sh", "packaging/macos/smoke/*.sh", "tests/release/*.sh"]


def shell_check(text, where):
    with tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        for command in (["bash", "-n", path], ["shellcheck", "--shell=bash", "--severity=warning", path]):
            result = subprocess.run(command, capture_output=True, text=True)
            if result.returncode != 0:
                problems.append(f"{where}: {command[0]}:\n{result.stdout}{result.stderr}".replace(path, where))
    finally:
        os.unlink(path)


def apple_events(text, where):
    for target in re.findall(r'tell application (id )?"([^"]*)"', text):
        if target[0] or target[1] != "System Events":
            problems.append(f"{where}: AppleScript speaks to {target[0]}\"{target[1]}\"; only System Events "
                            "answers on a hosted runner without asking for consent")


if not shutil.which("shellcheck"):
    print("shellcheck is not installed (scripts/setup installs it): the workflows cannot be checked")
    sys.exit(1)

for path in sorted(glob.glob(os.path.join(source, ".github/workflows/*.yml"))):
    name = os.path.relpath(path, source)
    with open(path, encoding="utf-8") as f:
        try:
            workflow = yaml.safe_load(f)
        except yaml.YAMLError as error:
            problems.append(f"{name}: not YAML: {error}")
            continue
    # YAML 1.1 reads the key "on" as true.
    if "on" not in workflow and True not in workflow:
        problems.append(f"{name}: no trigger")
    every_step_limited = os.path.basename(path) == "macos.yml"
    for job_name, job in workflow.get("jobs", {}).items():
        if "timeout-minutes" not in job:
            problems.append(f"{name}: job {job_name} has no timeout-minutes")
        for index, step in enumerate(job.get("steps", []), 1):
            label = f"{name}: job {job_name}, step {step.get('name', step.get('uses', index))}"
            if every_step_limited and "timeout-minutes" not in step:
                problems.append(f"{label} has no timeout-minutes")
            if "run" in step:
                script = re.sub(r"\$\{\{.*?\}\}", "EXPRESSION", step["run"])
                shell_check(script, label)
                apple_events(step["run"], label)

for pattern in SCRIPTS:
    for path in sorted(glob.glob(os.path.join(source, pattern))):
        with open(path, encoding="utf-8") as f:
            shell_check(f.read(), os.path.relpath(path, source))
for path in sorted(glob.glob(os.path.join(source, "packaging/macos/**/*.applescript"), recursive=True)):
    with open(path, encoding="utf-8") as f:
        apple_events(f.read(), os.path.relpath(path, source))

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print("workflows and release scripts: no problems")
