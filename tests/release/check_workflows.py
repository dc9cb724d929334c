#!/usr/bin/env python3
"""Checks the CI workflows and the release scripts as far as a machine without GitHub can.

    check_workflows.py SOURCE_DIR [--workflow FILE]... [--today YYYY-MM-DD]

--workflow checks only the named files (the release scripts are then left out); --today stands in
for the date the retirement dates are compared with.

- every workflow parses as YAML, every job has a time limit, and in the macOS workflow every
  step has one too (a job waiting on a Mac, for the notary service, an app that does not quit
  or a stuck download, must end);
- every `run:` block passes `bash -n` and shellcheck (warnings and worse), as do the release
  scripts; `${{ ... }}` expressions are stood in for by a plain word first;
- AppleScript in the macOS workflow and its scripts speaks only to System Events: a hosted runner
  lets osascript send Apple Events to System Events, while the first event to another
  application waits for a consent nobody can give;
- no job runs on a hosted label GitHub has retired (RETIRED_LABELS): a job for a label no runner
  has waits in the queue, where no time limit applies, and every later run waits behind it;
- every action GitHub publishes is at a major that runs on Node 24 (NODE24_MAJORS): GitHub has
  removed Node 20 from its runners;
- in a workflow with macOS jobs, every job that builds, signs or notarizes selects its Xcode
  (xcode-select --switch) before it does: the SDK decides WebKit's linked-on-or-after behaviours
  and App Transport Security's defaults, so it must not drift with the image's default.
Prints every problem; exits 1 if any."""
import argparse
import datetime
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml

parser = argparse.ArgumentParser()
parser.add_argument("source")
parser.add_argument("--workflow", action="append", default=[])
parser.add_argument("--today", type=datetime.date.fromisoformat, default=datetime.date.today())
arguments = parser.parse_args()
source = arguments.source
problems = []
SCRIPTS = ["packaging/macos/*.sh", "packaging/macos/smoke/*.sh", "tests/release/*.sh"]

# GitHub-hosted labels with the date GitHub announced their images retire (the announcements in
# actions/runner-images; macOS 14's is issue 13518). Add a label here when its retirement is
# announced.
RETIRED_LABELS = {
    "macos-11": "2024-06-28",
    "macos-12": "2024-12-03", "macos-12-large": "2024-12-03",
    "macos-13": "2025-12-04", "macos-13-large": "2025-12-04", "macos-13-xlarge": "2025-12-04",
    "macos-14": "2026-11-02", "macos-14-large": "2026-11-02", "macos-14-xlarge": "2026-11-02",
    "ubuntu-20.04": "2025-04-15",
}
# The first major of each action that runs on Node 24.
NODE24_MAJORS = {
    "actions/checkout": 5,
    "actions/upload-artifact": 6,
    "actions/download-artifact": 7,
    "actions/cache": 5,
    "actions/setup-python": 6,
    "actions/setup-node": 5,
}
BUILDS_OR_SIGNS = re.compile(r"\bcmake --build\b|\bcodesign\b|\bnotarize\.sh\b|\bnotarytool\b|\bpack-dmg\.sh\b")
SELECTS_XCODE = re.compile(r"\bxcode-select (--switch|-s)\b")


def labels_of(job):
    """Every runner label the job can ask for: runs-on itself and, through ${{ matrix.* }}, the
    matrix's values."""
    runs_on = job.get("runs-on", [])
    wanted = runs_on if isinstance(runs_on, list) else [runs_on]
    matrix = (job.get("strategy") or {}).get("matrix") or {}
    if not isinstance(matrix, dict):
        matrix = {}
    labels = []
    for label in wanted:
        for key in re.findall(r"\$\{\{\s*matrix\.([\w-]+)\s*\}\}", str(label)):
            values = list(matrix.get(key, [])) if isinstance(matrix.get(key), list) else []
            values += [row.get(key) for row in matrix.get("include", []) if isinstance(row, dict) and key in row]
            labels += [str(v) for v in values]
        if "${{" not in str(label):
            labels.append(str(label))
    return labels


def check_job(name, job_name, job):
    labels = labels_of(job)
    for label in labels:
        retired = RETIRED_LABELS.get(label)
        if retired and arguments.today >= datetime.date.fromisoformat(retired):
            problems.append(f"{name}: job {job_name} runs on {label}, which GitHub retired on {retired}: the job "
                            "would wait in the queue for a runner that never comes")
    for index, step in enumerate(job.get("steps", []), 1):
        match = re.fullmatch(r"([\w.-]+/[\w.-]+)@v(\d+)(\.[\d.]+)?", str(step.get("uses", "")))
        if match and match.group(1) in NODE24_MAJORS and int(match.group(2)) < NODE24_MAJORS[match.group(1)]:
            problems.append(f"{name}: job {job_name}, step {index}: {step['uses']} runs on Node 20, which GitHub "
                            f"removed from its runners; use {match.group(1)}@v{NODE24_MAJORS[match.group(1)]} or later")
    if any(label.startswith("macos") for label in labels):
        selected = False
        for index, step in enumerate(job.get("steps", []), 1):
            run = str(step.get("run", ""))
            if SELECTS_XCODE.search(run):
                selected = True
            elif BUILDS_OR_SIGNS.search(run) and not selected:
                problems.append(f"{name}: job {job_name}, step {step.get('name', index)} builds, signs or notarizes "
                                "with whatever Xcode the image defaults to: select one (xcode-select --switch) first")
                break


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

workflows = arguments.workflow or sorted(glob.glob(os.path.join(source, ".github/workflows/*.yml")))
for path in workflows:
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
    jobs = workflow.get("jobs", {})
    every_step_limited = os.path.basename(path) == "macos.yml" or any(
        label.startswith("macos") for job in jobs.values() for label in labels_of(job))
    for job_name, job in jobs.items():
        check_job(name, job_name, job)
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

for pattern in [] if arguments.workflow else SCRIPTS:
    for path in sorted(glob.glob(os.path.join(source, pattern))):
        with open(path, encoding="utf-8") as f:
            shell_check(f.read(), os.path.relpath(path, source))
for path in [] if arguments.workflow else sorted(glob.glob(os.path.join(source, "packaging/macos/**/*.applescript"),
                                                            recursive=True)):
    with open(path, encoding="utf-8") as f:
        apple_events(f.read(), os.path.relpath(path, source))

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print("workflows and release scripts: no problems")
