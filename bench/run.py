#!/usr/bin/env python3
"""Runs the shell, the bare WebKitGTK programs and, where it is installed, Chromium in app mode
in turn against one loopback server and prints, per program, min / median / max of start-up,
memory and round-trip figures, with the ratio of the shell's median to each reference's (and the
median of the ratios within each run, "paired"); then what the shell's page scripts add to a
document's DOMContentLoaded (script-cost, many documents in one web view).

    bench/run.py --build BUILD_DIR [--runs 7] [--calls 2000] [--documents 200] [--timeline]

Needs a display and, to measure as a desktop runs, a session bus (scripts/bench starts both).
Each program runs `--runs` times, interleaved (shell, bare web view, bare round trip, ...; then
bare web view, bare round trip, ..., shell; ...), after one warm-up start each.

The round-trip references: "bare round trip" gives the benchmark page the shell's invoke entry
point over a helper that sends what the shell sends; "bare + shell scripts" is the same program
with the shell's own page scripts in place of the helper; "bare minimal" does only what the engine
needs (post, read the answer, settle a promise; a script message answered by a callback);
"minimal + headers" is the same with the four request headers of the shell's calls, which shows
what those headers cost the engine; "minimal + body read" also reads each request's body in the
scheme handler, as a program that takes a call's arguments must; "minimal + shell answer" also
answers in the shell's form (explicit status, the four headers of its replies). On top of that,
each of "minimal + ids", "minimal + Headers", "minimal + encoded URL" and "minimal + response
header" adds one piece of the shell's page work per call (minimal-helper.js says which): what
each step costs on its own; "minimal + page steps" has all four. The shell's ratios are printed
against every reference; the steps' own costs are their figures against "minimal + shell answer".
Chromium runs with a profile of its own made at its warm-up start (as root with --no-sandbox,
which the report says); it has no round trips.

--timeline loads the start-up trace library (startup_trace.cpp) into the programs and prints,
per step, the median time since exec over the runs: the shell's first second beside the bare
web view's. Its runs are for the timeline only; take start-up figures from runs without it.

The driver is split by job: serving.py serves the pages and records what they report,
sampling.py reads the process tree's CPU time and memory from /proc, programs.py starts and
stops the programs and takes each start's figures, reports.py prints them.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import programs as running  # noqa: E402
import reports  # noqa: E402
import serving  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path, help="build directory with the bench targets")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--documents", type=int, default=200,
                        help="documents per mode for the page-script figure (0: skip it)")
    parser.add_argument("--port", type=int, default=47820)
    parser.add_argument("--json", type=Path, help="also write every run's figures here")
    parser.add_argument("--only", action="append", help="run only this program (shell, bare web view, bare round trip)")
    parser.add_argument("--shell", dest="shells", action="append", metavar="NAME=PATH",
                        help="also run another build of the shell (for the same port), e.g. one from an earlier "
                        "commit, as the program NAME")
    parser.add_argument("--wrap", help="run each program under this command, e.g. a profiler; {name} in it stands "
                        "for the program's name")
    parser.add_argument("--verbose", action="store_true", help="show the page's reports as they arrive")
    parser.add_argument("--timeline", action="store_true",
                        help="trace the start-up steps of the shell and the bare web view and print their timelines")
    parser.add_argument("--chromium", default=shutil.which("chromium"),
                        help="Chromium's executable for the app-mode reference (default: chromium on the PATH)")
    args = parser.parse_args()
    if 0 < args.documents < 4:
        # The first two documents of each mode are left out, and an interval needs two more.
        parser.error("--documents must be 0 or at least 4")
    serving.VERBOSE = args.verbose
    running.WRAP = args.wrap.split() if args.wrap else []
    if args.timeline:
        running.TRACE = str(args.build.resolve() / "bench" / "libstartup-trace.so")

    build = args.build.resolve()

    def minimal(name, *flags):
        path = str(build / "bench" / "bare-minimal")
        return {"name": name, "path": path, "takes_url": True, "round_trips": True,
                "argv": lambda url, home: [path, url, *flags]}

    # The shell's request headers, its body read and its form of answer: the base of the page steps.
    answered = ("--headers", "--read-body", "--shell-answer")
    programs = [
        {"name": "shell", "path": str(build / "bench" / "ambrel-desktop-bench"), "takes_url": False, "round_trips": True,
         "size_of": str(build / "ambrel-desktop")},
        {"name": "bare web view", "path": str(build / "bench" / "bare-webview"), "takes_url": True, "round_trips": False},
        {"name": "bare round trip", "path": str(build / "bench" / "bare-ipc"), "takes_url": True, "round_trips": True},
        {"name": "bare + shell scripts", "path": str(build / "bench" / "bare-ipc"), "takes_url": True,
         "round_trips": True, "argv": lambda url, home, path=str(build / "bench" / "bare-ipc"): [
             path, url, "--scripts", str(home.parent / "page-scripts.json")]},
        minimal("bare minimal"),
        minimal("minimal + headers", "--headers"),
        minimal("minimal + body read", "--headers", "--read-body"),
        minimal("minimal + shell answer", *answered),
        minimal("minimal + ids", *answered, "--page", "ids"),
        minimal("minimal + Headers", *answered, "--page", "headers-object"),
        minimal("minimal + encoded URL", *answered, "--page", "encoded-url"),
        minimal("minimal + response header", *answered, "--page", "response-header"),
        minimal("minimal + page steps", *answered, "--page", "ids", "--page", "headers-object", "--page", "encoded-url",
                "--page", "response-header"),
    ]
    for variant in args.shells or []:
        name, _, path = variant.partition("=")
        if not name or not path:
            sys.exit(f"--shell {variant!r}: give NAME=PATH")
        programs.append({"name": name, "path": path, "takes_url": False, "round_trips": True})
    if args.chromium:
        as_root = os.geteuid() == 0
        programs.append({
            "name": "chromium app", "path": args.chromium, "takes_url": True, "round_trips": False, "traced": False,
            "no_sandbox": as_root,
            "argv": lambda url, home, chromium=args.chromium, as_root=as_root: (
                [chromium, f"--app={url}", f"--user-data-dir={home / 'profile'}", "--no-first-run",
                 "--no-default-browser-check"] + (["--no-sandbox"] if as_root else [])),
        })
    if args.timeline:
        programs = [p for p in programs if p["name"] in ("shell", "bare web view")]
    if args.only:
        programs = [p for p in programs if p["name"] in args.only]
    url = f"http://127.0.0.1:{args.port}/"
    server = serving.Server(args.port)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    work = Path(tempfile.mkdtemp(prefix="ambrel-bench-"))
    running.write_page_scripts(build, work)
    log_path = work / "programs.log"
    results = {p["name"]: [] for p in programs}
    failures = {}
    with open(log_path, "w") as log:
        for program in programs:
            home = work / program["name"].replace(" ", "-")
            program["home"] = home
            # Warm-up: file caches, the engine's data directories, first-run work.
            running.run_once(server, program, url, 50 if program["round_trips"] else 0, home, log)
        try:
            running.run_sets(server, programs, url, args, results, failures, log, log_path)
        except KeyboardInterrupt:
            # An interrupted set keeps the runs it finished; the report says how many.
            print("interrupted: reporting the runs so far", file=sys.stderr, flush=True)
        script_cost = running.page_script_cost(build, url, args.documents, work, log) if args.documents else None
    server.shutdown()

    for program in programs:
        # Chromium's command is a launcher script; its size says nothing here.
        program["stripped"] = (running.stripped_size(program.get("size_of", program["path"])) / (1024 * 1024)
                               if program["name"] != "chromium app" else float("nan"))
    if args.json:
        args.json.write_text(json.dumps({"runs": results, "calls": args.calls, "page_scripts": script_cost}, indent=1))
    reports.report(programs, results, args)
    if args.timeline:
        reports.report_timeline(programs, results)
    if script_cost:
        reports.report_script_cost(script_cost)
    if failures:
        print("runs that timed out and are left out: " + ", ".join(f"{n} {c}" for n, c in failures.items()))
        print(f"the programs' output is kept in {log_path}")
    else:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
