#!/usr/bin/env python3
"""The smoke test's checker (packaging/macos/smoke/check_smoke.py) against sample runs: logs as a
Mac run leaves them, each case a run that must pass or must fail for a stated reason.

    check_smoke_test.py CHECKER SAMPLES_DIR"""
import subprocess
import sys

checker, samples = sys.argv[1], sys.argv[2]

# (name, server log, smoke log, stderr, status, --primary, website data, passes, texts the output must hold
#  [, further arguments, "{samples}" standing for the samples' folder])
CASES = [
    ("a good run on macOS 15, with its input-method lines", "server-primary", "smoke-primary", "stderr-macos15", 0,
     "required", "website-data", True,
     ['ok      plugin:app|version: refused with "Command plugin:app|version not allowed by ACL"',
      'ok      plugin:__VEYRA_CHANNEL__|fetch: answered over the "ipc" scheme',
      "note    standard error, a system line: 2025-03-04 09:12:33.418 Ambrel[4127:39125] +[IMKClient subclass]",
      "ok      standard error holds nothing of the shell's (2 system lines)",
      "ok      website data written to disk (2 files)"]),
    ("a line of the shell's on standard error", "server-primary", "smoke-primary", "stderr-shell", 0,
     "required", None, False,
     ["FAILED  standard error, a line of the shell's: ambrel-desktop: dropped a call"]),
    ("a line no form accounts for", "server-primary", "smoke-primary", "stderr-unknown", 0, "required", None, False,
     ["FAILED  standard error, a line of unknown origin", "libc++abi: terminating"]),
    ("WebKit blocked the request before the scheme handler", "server-fallback", "smoke-no-request", "empty", 0,
     "required", None, False,
     ['FAILED  plugin:app|version: answered over the script message, not the "ipc" scheme',
      "the scheme handler was handed no request at all; the page's request failed with TypeError: Load failed: "
      "WebKit stopped the page's request before it reached the shell"]),
    ("the same where the \"ipc\" scheme is optional", "server-fallback", "smoke-no-request", "empty", 0,
     "optional", None, True,
     ['note    plugin:app|version: answered over the script message, not the "ipc" scheme']),
    ("the shell answered with its CORS headers and WebKit refused the answer", "server-fallback",
     "smoke-answer-refused", "empty", 0, "required", None, False,
     ["the shell answered every call (status and CORS headers in the smoke log); the page's request failed with "
      "TypeError: Load failed: WebKit refused the answer on the page's side"]),
    ("the shell's answer lacks the CORS headers", "server-fallback", "smoke-no-cors", "empty", 0, "required", None,
     False, ["the shell's answers lack access-control-allow-origin, access-control-expose-headers: a fault of the shell"]),
    ("a wrong refusal and a call left unanswered", "server-wrong-refusal", "smoke-primary", "empty", 0, "required",
     None, False,
     ['FAILED  plugin:app|version: answered "Command plugin:app|version not found", expected the refusal',
      "FAILED  plugin:__VEYRA_CHANNEL__|fetch: no answer over either channel"]),
    ("no exit event and a killed process", "server-primary", "smoke-no-terminate", "empty", 137, "required", None,
     False, ["FAILED  the smoke log shows no exit event", "FAILED  exit status 137, expected 0"]),
    ("the page never loaded", "server-no-page", "empty", "empty", 0, "required", "website-data-none", False,
     ["FAILED  the loopback server was never asked for the smoke page", "FAILED  the smoke page posted no report",
      "FAILED  no website data was written to disk during the run"]),
    ("a second launch reads back what the first wrote, and ends by closing its window", "server-second",
     "smoke-close", "empty", 0, "required", None, True,
     ['ok      localStorage read back from the earlier launch ("1767312000000")',
      "ok      the earlier launch's cookie was read back",
      'ok      the window was destroyed, which ends the event loop (smoke log: "window destroyed: main")'],
     ["--stored-from", "{samples}/server-first.log", "--ended-by", "close"]),
    ("a second launch that finds nothing of the first", "server-second-lost", "smoke-close", "empty", 0,
     "required", None, False,
     ["FAILED  localStorage holds None, not '1767312000000' as the earlier launch left it",
      "FAILED  the earlier launch's cookie is gone"],
     ["--stored-from", "{samples}/server-first.log", "--ended-by", "close"]),
    ("a launch compared with itself: the item it read is not the one it wrote", "server-first", "smoke-close",
     "empty", 0, "required", None, False, ["FAILED  localStorage holds None, not '1767312000000'"],
     ["--stored-from", "{samples}/server-first.log", "--ended-by", "close"]),
    ("a close that never destroyed the window", "server-primary", "smoke-close-not-destroyed", "empty", 0,
     "required", None, False,
     ['ok      the close reached the shell (smoke log: "close requested: main")',
      'FAILED  the smoke log shows no "window destroyed: main": the app did not end through its close path'],
     ["--ended-by", "close"]),
    ("a quit expected, a close seen", "server-primary", "smoke-close", "empty", 0, "required", None, False,
     ["FAILED  the smoke log shows no exit event"]),
    ("the https load", "server-https", "smoke-primary", "empty", 0, "required", None, True,
     ["ok      the smoke page was loaded over https (https://localhost:47815/smoke/)",
      'ok      plugin:app|version: answered over the "ipc" scheme'], ["--page-scheme", "https"]),
    ("an https load that was served over http", "server-primary", "smoke-primary", "empty", 0, "required", None,
     False, ["FAILED  the smoke page was loaded from 'http://127.0.0.1:47813/smoke/', expected an https address"],
     ["--page-scheme", "https"]),
]

failures = 0
for name, server, smoke, stderr, status, primary, website, passes, texts, *extra in CASES:
    command = [sys.executable, checker, "--server-log", f"{samples}/{server}.log", "--smoke-log",
               f"{samples}/{smoke}.log", "--stderr", f"{samples}/{stderr}.log", "--status", str(status),
               "--primary", primary]
    if website:
        command += ["--website-data", f"{samples}/{website}.txt"]
    command += [argument.replace("{samples}", samples) for argument in (extra[0] if extra else [])]
    result = subprocess.run(command, capture_output=True, text=True, env={"PATH": "/usr/bin:/bin"})
    problems = []
    if (result.returncode == 0) != passes:
        problems.append(f"exit status {result.returncode}, expected it to {'pass' if passes else 'fail'}")
    problems += [f"missing: {text}" for text in texts if text not in result.stdout]
    if result.stderr:
        problems.append("the checker wrote to standard error: " + result.stderr)
    if problems:
        failures += 1
        print(f"FAILED  {name}")
        for problem in problems:
            print("        " + problem)
        print(result.stdout)
    else:
        print(f"ok      {name}")
sys.exit(1 if failures else 0)
