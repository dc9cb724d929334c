#!/usr/bin/env python3
"""Judges one run of the smoke test from what it left behind.

    check_smoke.py --server-log FILE --smoke-log FILE --stderr FILE --status N
                   [--primary required|optional] [--website-data FILE] [--summary FILE]
                   [--ended-by quit|close] [--stored-from FILE] [--page-scheme http|https]

--server-log    what the loopback server printed: one line per request, and the smoke page's
                report ("report {json}")
--smoke-log     the smoke variant's diagnostic log (AMBREL_SMOKE_LOG): the requests the "ipc"
                scheme handler was handed, its answers with their headers, the script messages
                and the run events
--stderr        the shell's standard error
--status        the shell's exit status after the quit
--primary       required (default): a call answered over the script message instead of the
                "ipc" scheme fails the check; optional: it is reported and passes
--website-data  the website-data files written during the run, one path per line
--summary       a Markdown file to append the verdict to (the job summary)
--ended-by      how the run ended the app: quit (default), through the Quit item and the exit
                event; close, by closing its only window, which ends the event loop
--stored-from   the server log of an earlier launch with the same website data: the page must
                have read back the localStorage item that launch wrote, and its cookie
--page-scheme   the scheme the smoke page must have been loaded over (the report's page address)

Prints one line per check, a diagnosis when the "ipc" scheme did not answer, and exits 1 when a
check failed.

Standard error is read line by line. The shell's own lines have fixed forms (the start-up
failures and "ambrel-desktop: ..." diagnostics); system frameworks print through NSLog or
os_log, whose lines begin with a date, a time and "Process[pid:thread]" (for example macOS 15's
input-method line "2025-01-01 10:00:00.123 Ambrel[123:4567] +[IMKClient subclass]: chose
IMKClient_Modern"), or "objc[pid]: " for the Objective-C runtime, or, on Linux, GLib's
"(process:pid): Domain-LEVEL **: ". A line of the shell's fails the check, a system line is
listed and passes, and a line of neither form fails too: it cannot be told from one of ours (an
uncaught exception's message, say) until someone looks at it and, if it is the system's, adds
its form here."""
import argparse
import json
import os
import re
import sys

EXPECTED_REFUSALS = {
    "plugin:app|version": "Command plugin:app|version not allowed by ACL",
    "plugin:__VEYRA_CHANNEL__|fetch": "missing channel id header",
}

SHELL_LINE_FORMS = [
    re.compile(r"^ambrel-desktop: "),
    re.compile(r"^unable to create thread with 8MiB stack"),
    re.compile(r"^the generated Veyra `Context` panicked during creation"),
    re.compile(r"^error while running veyra application"),
    re.compile(r"^Failed to setup app:"),
]

SYSTEM_LINE_FORMS = [
    # NSLog and os_log: "2025-01-01 10:00:00.123 Ambrel[123:4567] ..." (the time may carry a zone).
    re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?([+-]\d{4})? [^\s\[]+\[\d+:[0-9a-fx]+\] "),
    # The Objective-C runtime: "objc[123]: ..."
    re.compile(r"^objc\[\d+\]: "),
    # GLib on Linux: "(ambrel-desktop:123): Gtk-WARNING **: 10:00:00.123: ..."
    re.compile(r"^\([^():\s]+:\d+\): [\w.-]+-(ERROR|CRITICAL|WARNING|Message|INFO|DEBUG) \*\*: "),
]


def classify_stderr_line(line):
    """"shell", "system" or "unknown"."""
    if any(form.search(line) for form in SHELL_LINE_FORMS):
        return "shell"
    if any(form.search(line) for form in SYSTEM_LINE_FORMS):
        return "system"
    return "unknown"


def parse_smoke_log(text):
    """The log as a list of entries: requests and answers carry their headers."""
    entries = []
    for line in text.splitlines():
        header = re.match(r"^  ([^:]+): (.*)$", line)
        if header and entries and "headers" in entries[-1]:
            entries[-1]["headers"][header.group(1).lower()] = header.group(2)
            continue
        request = re.match(r"^(\w+) request (\S+) (\S+)", line)
        answer = re.match(r"^(\w+) answer (\d+)", line)
        if request:
            entries.append({"kind": "request", "scheme": request.group(1), "method": request.group(2),
                            "url": request.group(3), "headers": {}})
        elif answer:
            entries.append({"kind": "answer", "scheme": answer.group(1), "status": int(answer.group(2)),
                            "headers": {}})
        elif re.match(r"^\w+ answer none", line):
            entries.append({"kind": "dropped"})
        elif line.startswith("ipc message from "):
            entries.append({"kind": "message", "text": line})
        elif line.strip():
            entries.append({"kind": "event", "text": line})
    return entries


def read_report(server_log):
    """The last report the smoke page posted, or None; and whether the page itself was requested."""
    report, page_requested = None, False
    for line in server_log.splitlines():
        if re.match(r"^GET /smoke/(index\.html)?(\?\S*)?$", line):
            page_requested = True
        if line.startswith("report "):
            try:
                report = json.loads(line[len("report "):])
            except json.JSONDecodeError as error:
                report = {"unreadable": str(error)}
    return report, page_requested


class Verdict:
    def __init__(self):
        self.lines = []
        self.failures = []

    def ok(self, text):
        self.lines.append("ok      " + text)

    def note(self, text):
        self.lines.append("note    " + text)

    def fail(self, text):
        self.lines.append("FAILED  " + text)
        self.failures.append(text)


def diagnose_primary(entries, requests):
    """Why the "ipc" scheme did not answer the page, told from the two sides' records."""
    ipc = [e for e in entries if e.get("scheme") == "ipc" or e["kind"] in ("dropped", "message")]
    posts = [e for e in ipc if e["kind"] == "request" and e["method"] == "POST"]
    failures = sorted({r.get("failure") for r in requests if r.get("failure")})
    page_saw = "; the page's request failed with " + ", ".join(failures) if failures else ""
    if not [e for e in ipc if e["kind"] == "request"]:
        return ("the scheme handler was handed no request at all" + page_saw +
                ": WebKit stopped the page's request before it reached the shell (a WebKit change, such as "
                "scheme-handler requests from web pages being blocked), not a fault of the shell's answer")
    if not posts:
        return ("the scheme handler saw only a preflight (OPTIONS) and no call" + page_saw +
                ": WebKit refused the call after the shell's preflight answer; compare that answer's headers "
                "in the smoke log with what this WebKit requires")
    answers = [e for e in ipc if e["kind"] in ("answer", "dropped")]
    if not answers:
        return "the shell was handed the call and never answered it: a fault of the shell"
    if any(e["kind"] == "dropped" for e in answers):
        return "the shell dropped the call (its invoke key did not match): a fault of the shell or its page scripts"
    missing = [name for name in ("access-control-allow-origin", "access-control-expose-headers")
               if not all(name in e["headers"] for e in answers if e["kind"] == "answer")]
    if missing:
        return "the shell's answers lack " + ", ".join(missing) + ": a fault of the shell"
    return ("the shell answered every call (status and CORS headers in the smoke log)" + page_saw +
            ": WebKit refused the answer on the page's side (its CORS validation of custom-scheme answers, or a "
            "block), not a fault of the shell's answer")


def judge(server_log, smoke_log, stderr, status, primary_required=True, website_data=None, ended_by="quit",
          stored_from=None, page_scheme=None):
    verdict = Verdict()
    report, page_requested = read_report(server_log)

    if page_requested:
        verdict.ok("the loopback server was asked for the smoke page")
    else:
        verdict.fail("the loopback server was never asked for the smoke page (no load: App Transport Security, "
                     "a wrong address, or no window)")
    if report is None:
        verdict.fail("the smoke page posted no report")
        report = {}
    elif "unreadable" in report:
        verdict.fail("the smoke page's report is not JSON: " + report["unreadable"])
        report = {}

    if page_scheme and report:
        page = str(report.get("page", ""))
        if page.startswith(page_scheme + "://"):
            verdict.ok(f"the smoke page was loaded over {page_scheme} ({page})")
        else:
            verdict.fail(f"the smoke page was loaded from {page!r}, expected an {page_scheme} address")

    for name, result in report.get("globals", {}).items():
        (verdict.ok if result is True else verdict.fail)(f"page global: {name}" +
                                                         ("" if result is True else f" ({result})"))
    for error in report.get("errors", []):
        verdict.fail("the smoke page: " + str(error))

    entries = parse_smoke_log(smoke_log)
    requests = report.get("requests", [])
    calls = {c.get("command"): c for c in report.get("calls", [])}
    primary_failed = False
    for command, refusal in EXPECTED_REFUSALS.items():
        call = calls.get(command)
        if call is None:
            verdict.fail(f"{command}: not called")
            continue
        if call.get("channel") == "none":
            verdict.fail(f"{command}: no answer over either channel")
        elif call.get("rejected") == refusal:
            verdict.ok(f"{command}: refused with \"{refusal}\"")
        else:
            shown = call.get("rejected", call.get("resolved"))
            verdict.fail(f"{command}: answered {json.dumps(shown)}, expected the refusal \"{refusal}\"")
        channel = call.get("channel")
        if channel == "primary":
            verdict.ok(f"{command}: answered over the \"ipc\" scheme")
        elif channel == "fallback":
            primary_failed = True
            text = f"{command}: answered over the script message, not the \"ipc\" scheme"
            (verdict.fail if primary_required else verdict.note)(text)
        elif channel != "none":
            primary_failed = True
            verdict.fail(f"{command}: the channel that answered is unknown ({channel})")

    answered = [r for r in requests if r.get("status") is not None]
    if answered and not primary_failed:
        shown = sorted({r.get("veyraResponse") for r in answered}, key=str)
        if shown == ["error"]:
            verdict.ok("the page read Veyra-Response \"error\" on the refusals (the header is exposed to it)")
        else:
            verdict.fail(f"the page read Veyra-Response {shown} on the refusals, expected \"error\"")
    if primary_failed or (primary_required and not answered):
        diagnosis = diagnose_primary(entries, requests)
        (verdict.fail if primary_required else verdict.note)("why the \"ipc\" scheme did not answer: " + diagnosis)

    events = [e["text"] for e in entries if e["kind"] == "event"]
    if ended_by == "close":
        for event, meaning in (("close requested: main", "the close reached the shell"),
                               ("window destroyed: main", "the window was destroyed, which ends the event loop")):
            if event in events:
                verdict.ok(f"{meaning} (smoke log: \"{event}\")")
            else:
                verdict.fail(f"the smoke log shows no \"{event}\": the app did not end through its close path")
    elif any(text.startswith("terminate") for text in events):
        verdict.ok("the quit went through the shell's exit event (smoke log: \"terminate\")")
    else:
        verdict.fail("the smoke log shows no exit event: the app did not end through its Quit path")
    if status == 0:
        verdict.ok("exit status 0")
    else:
        verdict.fail(f"exit status {status}, expected 0")

    if report.get("websiteData") is not True and report:
        verdict.fail(f"the page could not store website data ({report.get('websiteData')})")
    if stored_from is not None:
        earlier, _ = read_report(stored_from)
        wrote = (earlier or {}).get("written")
        stored = report.get("stored")
        if not wrote:
            verdict.fail("the earlier launch's report names no website data it wrote")
        elif not isinstance(stored, dict):
            verdict.fail(f"the page could not read website data back ({stored!r})")
        else:
            if stored.get("localStorage") == wrote:
                verdict.ok(f"localStorage read back from the earlier launch (\"{wrote}\")")
            else:
                verdict.fail(f"localStorage holds {stored.get('localStorage')!r}, not {wrote!r} as the earlier "
                             "launch left it: website data was lost between launches")
            if stored.get("cookie") is True:
                verdict.ok("the earlier launch's cookie was read back")
            else:
                verdict.fail("the earlier launch's cookie is gone: cookies were lost between launches")

    if website_data is not None:
        files = [line for line in website_data.splitlines() if line.strip()]
        if files:
            verdict.ok(f"website data written to disk ({len(files)} files)")
        else:
            verdict.fail("no website data was written to disk during the run")

    shell_lines, system_lines, unknown_lines = [], [], []
    for line in stderr.splitlines():
        if not line.strip():
            continue
        {"shell": shell_lines, "system": system_lines, "unknown": unknown_lines}[classify_stderr_line(line)].append(line)
    for line in shell_lines:
        verdict.fail("standard error, a line of the shell's: " + line)
    for line in unknown_lines:
        verdict.fail("standard error, a line of unknown origin (if it is the system's, add its form to "
                     "check_smoke.py): " + line)
    for line in system_lines:
        verdict.note("standard error, a system line: " + line)
    if not shell_lines and not unknown_lines:
        verdict.ok(f"standard error holds nothing of the shell's ({len(system_lines)} system lines)")
    return verdict


def main(argv):
    parser = argparse.ArgumentParser(description="Judges one run of the smoke test.")
    parser.add_argument("--server-log", required=True)
    parser.add_argument("--smoke-log", required=True)
    parser.add_argument("--stderr", required=True)
    parser.add_argument("--status", required=True, type=int)
    parser.add_argument("--primary", choices=("required", "optional"), default="required")
    parser.add_argument("--website-data")
    parser.add_argument("--summary")
    parser.add_argument("--title", help="names the run in the summary")
    parser.add_argument("--ended-by", choices=("quit", "close"), default="quit")
    parser.add_argument("--stored-from")
    parser.add_argument("--page-scheme", choices=("http", "https"))
    args = parser.parse_args(argv)

    def read(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    verdict = judge(read(args.server_log), read(args.smoke_log), read(args.stderr), args.status,
                    primary_required=args.primary == "required",
                    website_data=read(args.website_data) if args.website_data else None,
                    ended_by=args.ended_by, stored_from=read(args.stored_from) if args.stored_from else None,
                    page_scheme=args.page_scheme)
    for line in verdict.lines:
        print(line)
    if os.environ.get("GITHUB_ACTIONS"):
        for failure in verdict.failures:
            print("::error title=Smoke test::" + failure)
    if args.summary:
        with open(args.summary, "a", encoding="utf-8") as f:
            title = f" ({args.title})" if args.title else ""
            f.write(f"### Smoke test{title}: " + ("passed" if not verdict.failures else "FAILED") + "\n\n```\n")
            f.write("\n".join(verdict.lines) + "\n```\n\n")
    return 1 if verdict.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
