#!/usr/bin/env python3
"""packaging/macos/notarize.sh and staple.sh against a stand-in for xcrun that answers as Apple's
tools do: each case a run that must end with a stated status, print stated texts and call
notarytool or stapler in a stated way.

    notary_scripts_test.py PACKAGING_DIR SAMPLES_DIR"""
import os
import subprocess
import sys
import tempfile

packaging, samples = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

# Records each call; notarytool submit and wait print FAKE_NOTARY_OUTPUT; stapler staple fails
# (as with a ticket not yet on Apple's servers) FAKE_STAPLE_FAILURES times before it succeeds.
FAKE_XCRUN = r'''#!/bin/bash
echo "$*" >> "$FAKE_LOG"
case "$1 $2" in
"notarytool submit" | "notarytool wait") cat "$FAKE_NOTARY_OUTPUT" ;;
"notarytool log") echo '{"issues": []}' ;;
"stapler staple")
    count=$(cat "$FAKE_STATE" 2>/dev/null || echo 0)
    echo $((count + 1)) > "$FAKE_STATE"
    if [ "$count" -lt "$FAKE_STAPLE_FAILURES" ]; then
        echo "Processing: $3"
        echo "CloudKit query for $3 failed due to \"Record not found\"."
        echo "Could not find base64 encoded ticket in response for $3"
        echo "The staple and validate action failed! Error 65."
        exit 65
    fi
    echo "The staple and validate action worked!" ;;
"stapler validate") echo "The validate action worked!" ;;
*) echo "unexpected call: $*" >&2; exit 99 ;;
esac
'''

ID_IN_PROGRESS = "5c1e8b2a-0f3d-4e7a-b9c6-2d8f1a4e6b30"
ID_ACCEPTED = "2efe2717-52ef-43a5-96dc-0797e4ca1041"
# (name, script and arguments, notary output, staple failures, status, texts in the output,
#  calls that must appear, calls that must not)
CASES = [
    ("accepted on submission", ["notarize.sh", "Ambrel.zip"], "accepted.json", 0, 0,
     [f"Notarized: Ambrel.zip (submission {ID_ACCEPTED})"], ["notarytool submit Ambrel.zip"], ["notarytool log"]),
    ("held by Apple: the id, the wait command and how to resume, no log, no second submission",
     ["notarize.sh", "Ambrel.zip"], "timed-out.json", 0, 3,
     [f"xcrun notarytool wait {ID_IN_PROGRESS}", f"resume: app_submission={ID_IN_PROGRESS}",
      f"::error title=Notarization::submission {ID_IN_PROGRESS} of Ambrel.zip is still \"In Progress\""],
     ["notarytool submit Ambrel.zip"], ["notarytool log"]),
    ("resumed from a submission id: waits, never submits", ["notarize.sh", "Ambrel.zip", ID_ACCEPTED],
     "accepted.json", 0, 0, ["Notarized: Ambrel.zip"], [f"notarytool wait {ID_ACCEPTED}"], ["notarytool submit"]),
    ("refused: the notary's log is printed", ["notarize.sh", "Ambrel.dmg"], "invalid.json", 0, 1,
     ["Apple did not accept Ambrel.dmg: status \"Invalid\""], ["notarytool log 9a4d2f1e-6b0c-4c8e-9d61-3f2b7e5a8c10"],
     []),
    ("no verdict at all", ["notarize.sh", "Ambrel.dmg"], "no-verdict.txt", 0, 1,
     ["notarytool gave no verdict for Ambrel.dmg"], [], []),
    ("the ticket reaches Apple's servers late: stapled on the third attempt", ["staple.sh", "Ambrel.app"], None, 2, 0,
     ["Stapling Ambrel.app failed (attempt 1 of 4)", "Stapled: Ambrel.app (attempt 3)"],
     ["stapler validate Ambrel.app"], []),
    ("the ticket never comes: fails after every attempt", ["staple.sh", "Ambrel.dmg"], None, 9, 1,
     ["::error title=Stapling::the ticket of Ambrel.dmg could not be stapled after 4 attempts"], [],
     ["stapler validate"]),
]

failures = 0
with tempfile.TemporaryDirectory() as temp:
    bin_dir = os.path.join(temp, "bin")
    os.mkdir(bin_dir)
    with open(os.path.join(bin_dir, "xcrun"), "w") as f:
        f.write(FAKE_XCRUN)
    os.chmod(os.path.join(bin_dir, "xcrun"), 0o755)
    for index, (name, command, output, staple_failures, status, texts, calls, no_calls) in enumerate(CASES):
        log, state = os.path.join(temp, f"calls-{index}"), os.path.join(temp, f"state-{index}")
        env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "FAKE_LOG": log, "FAKE_STATE": state,
               "FAKE_STAPLE_FAILURES": str(staple_failures),
               "FAKE_NOTARY_OUTPUT": os.path.join(samples, output or "accepted.json"),
               "NOTARY_APPLE_ID": "a@example.com", "NOTARY_TEAM_ID": "TEAM", "NOTARY_PASSWORD": "secret",
               "RESUME_HINT": "resume: app_submission=@ID@", "STAPLE_ATTEMPTS": "4", "STAPLE_PAUSE": "0"}
        result = subprocess.run(["bash", os.path.join(packaging, command[0])] + command[1:], capture_output=True,
                                text=True, env=env, cwd=temp)
        try:
            with open(log) as f:
                made = f.read()
        except FileNotFoundError:
            made = ""
        problems = []
        if result.returncode != status:
            problems.append(f"exit status {result.returncode}, expected {status}")
        problems += [f"missing: {text}" for text in texts if text not in result.stdout]
        problems += [f"not called: {call}" for call in calls if call not in made]
        problems += [f"called: {call}" for call in no_calls if call in made]
        if "secret" in result.stdout + result.stderr:
            problems.append("the notary password was printed")
        if problems:
            failures += 1
            print(f"FAILED  {name}")
            for problem in problems:
                print("        " + problem)
            print(result.stdout + result.stderr + "--- calls\n" + made)
        else:
            print(f"ok      {name}")
sys.exit(1 if failures else 0)
