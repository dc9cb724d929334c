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
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
PAGE = (HERE / "site" / "index.html").read_bytes()
DOCUMENT = (HERE / "site" / "document.html").read_bytes()
IDLE_SECONDS = 1.0
TIMEOUT = 180.0
VERBOSE = False
WRAP = []
TRACE = None  # path of the start-up trace library, with --timeline


class Session:
    """What the server saw during one start of one program."""

    def __init__(self):
        self.first_request = None
        self.events = []  # (name, server time, body), in order of arrival
        self.arrived = threading.Condition()
        self.go = threading.Event()
        self.count = 0
        self.pid = None

    def add(self, name, when, body):
        if VERBOSE or name == "error":
            print(f"  {name} at {when:.3f}: {body}", file=sys.stderr, flush=True)
        with self.arrived:
            self.events.append((name, when, body))
            self.arrived.notify_all()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.session = Session()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        now = time.monotonic()
        session = self.server.session
        if session.first_request is None:
            session.first_request = now
        path = self.path.split("?")[0]
        if path in ("/", "/index.html"):
            self.send(200, PAGE, [("Content-Type", "text/html; charset=utf-8")])
        elif path == "/document.html":
            self.send(200, DOCUMENT, [("Content-Type", "text/html; charset=utf-8")])
        elif path == "/fallback":
            # Requests to the "ipc" scheme are refused by the page's policy, so the page's
            # first call fails over to the message channel.
            self.send(200, PAGE, [("Content-Type", "text/html; charset=utf-8"),
                                  ("Content-Security-Policy", "connect-src 'self'")])
        elif path == "/__go":
            session.add("idle", now, None)
            session.go.wait(TIMEOUT)
            body = {"count": session.count}
            self.send(200, json.dumps(body).encode(), [("Content-Type", "application/json")])
        else:
            self.send(404)

    def do_POST(self):
        now = time.monotonic()
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        session = self.server.session
        if session.pid is not None:
            # Marks the start and end of each round-trip phase.
            body["_cpu_s"] = tree_cpu_seconds(session.pid)
        session.add(body.get("event"), now, body)
        self.send(204)


def process_tree(root):
    """The pid and every descendant of it, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The command name may hold blanks and parentheses; the fields after it do not.
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children.get(pid, []))
    return pids


def cpu_seconds(pid):
    """User and system time of one process (all its threads)."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_cpu_seconds(root):
    """CPU time of the program's own process and of the whole tree."""
    return [cpu_seconds(root), sum(cpu_seconds(pid) for pid in process_tree(root))]


def status_kib(pid, field):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    """Proportional set size: pages shared between the processes are counted once in the sum."""
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_memory(root):
    pids = process_tree(root)
    return {
        "peak_mib": sum(status_kib(p, "VmHWM") for p in pids) / 1024,
        "pss_mib": sum(pss_kib(p) for p in pids) / 1024,
        "processes": len(pids),
        "pids": pids,
    }


def wait_event(session, wanted, deadline):
    """The first report named `wanted`, once it has arrived."""
    with session.arrived:
        while True:
            for event in session.events:
                if event[0] == wanted:
                    return event
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no '{wanted}' report")
            session.arrived.wait(left)


def stop(proc, pids):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The engine's processes leave when their parent is gone; wait so runs never overlap.
    deadline = time.monotonic() + 10
    for pid in pids:
        while Path(f"/proc/{pid}").exists() and time.monotonic() < deadline:
            time.sleep(0.02)
        if Path(f"/proc/{pid}").exists():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def program_env(home):
    return dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                XDG_CACHE_HOME=str(home / "cache"), XDG_CONFIG_HOME=str(home / "config"))


def run_once(server, program, url, calls, home, log):
    session = Session()
    session.count = calls if program["round_trips"] else 0
    server.session = session
    env = program_env(home)
    env.update(program.get("env", {}))
    # "{name}" in the wrapping command stands for the program, e.g. one profile file for each.
    wrap = [part.replace("{name}", program["name"].replace(" ", "-")) for part in WRAP]
    if "argv" in program:
        argv = wrap + program["argv"](url, home)
    else:
        argv = wrap + [program["path"]] + ([url] if program["takes_url"] else [])
    trace_file = None
    if TRACE and program.get("traced", True):
        trace_file = home.parent / f"trace-{program['name'].replace(' ', '-')}.txt"
        trace_file.unlink(missing_ok=True)
        env["LD_PRELOAD"] = TRACE
        env["AMBREL_TRACE_FILE"] = str(trace_file)
        env["AMBREL_TRACE_T0"] = str(time.monotonic_ns())
    started_epoch = time.time()
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=log, stderr=log)
    session.pid = proc.pid
    pids = [proc.pid]
    result = {}
    try:
        deadline = started + TIMEOUT
        dcl = wait_event(session, "dom-content-loaded", deadline)
        body = dcl[2]
        result["first_request_ms"] = (session.first_request - started) * 1000
        result["dcl_ms"] = body["epoch_ms"] - started_epoch * 1000
        result["dcl_server_ms"] = (dcl[1] - started) * 1000
        result["nav_dcl_ms"] = body["since_navigation_ms"]
        result["nav_script_ms"] = body["first_script_ms"]
        wait_event(session, "idle", deadline)
        time.sleep(IDLE_SECONDS)
        memory = tree_memory(proc.pid)
        pids = memory["pids"]
        result["peak_mib"] = memory["peak_mib"]
        result["pss_mib"] = memory["pss_mib"]
        result["processes"] = memory["processes"]
        # The round-trip phases on the monotonic clock, for profiles taken with that clock.
        result["calls_start_s"] = time.monotonic()
        session.go.set()
        wait_event(session, "done", time.monotonic() + TIMEOUT)
        phase_start = None
        for event, when, body in session.events:
            if event == "dom-content-loaded":
                phase_start = body["_cpu_s"]
            if event != "round-trips":
                continue
            key = "scheme" if body["channel"] == "ipc scheme" else "message"
            result[f"{key}_end_s"] = when
            timed_calls = 51 + 2 * calls
            result[f"{key}_ui_cpu_us"] = (body["_cpu_s"][0] - phase_start[0]) / timed_calls * 1e6
            result[f"{key}_cpu_us"] = (body["_cpu_s"][1] - phase_start[1]) / timed_calls * 1e6
            result[f"{key}_reply"] = body["reply"]
            for mode in ("sequential", "concurrent"):
                result[f"{key}_{mode}_rps"] = body[mode]["per_second"]
                result[f"{key}_{mode}_ms"] = body[mode]["median_ms"]
    finally:
        session.go.set()
        if WRAP:
            # Time for a profiler's controls to reach the program before it ends.
            time.sleep(15)
        stop(proc, pids)
    if trace_file is not None and trace_file.exists():
        result["trace"] = read_trace(trace_file, proc.pid)
        result["trace"]["server: first request"] = result.get("first_request_ms")
        result["trace"]["page: DOMContentLoaded"] = result.get("dcl_ms")
    return result


def read_trace(path, main_pid):
    """The first time of each step, named by the process it ran in (the program itself, or an
    engine process by its name and order of start)."""
    steps = {}
    names = {}
    for line in path.read_text().splitlines():
        try:
            when, pid, process, step = line.split(" ", 3)
        except ValueError:
            continue
        pid = int(pid)
        if pid == main_pid:
            role = "program"
        else:
            if pid not in names:
                count = sum(1 for n in names.values() if n.startswith(process))
                names[pid] = process + (f"#{count + 1}" if count else "")
            role = names[pid]
        steps.setdefault(f"{role}: {step}", float(when))
    return steps

def write_page_scripts(build, work):
    """The shell's page scripts as ambrel-page-scripts prints them, for script-cost and for the
    bare round trip with the shell's scripts."""
    (work / "page-scripts.json").write_bytes(subprocess.run([str(build / "bench" / "ambrel-page-scripts")],
                                                            check=True, capture_output=True).stdout)


def page_script_cost(build, url, documents, work, log):
    """What the shell's page scripts add to a document, from script-cost's documents: the mean
    difference to documents without them, with a 95% interval, per mode and measure."""
    scripts = work / "page-scripts.json"
    print(f"page scripts: {documents} documents per mode", file=sys.stderr, flush=True)
    out = subprocess.run([str(build / "bench" / "script-cost"), url + "document.html", str(documents), str(scripts)],
                         env=program_env(work / "script-cost"), stdout=subprocess.PIPE, stderr=log, text=True,
                         timeout=TIMEOUT + documents * 3, check=True).stdout
    samples = {}
    for line in out.splitlines():
        mode, _list, first, dcl = line.split()
        samples.setdefault(mode, []).append((float(first), float(dcl)))
    # The first documents of the run pay for the web process's own first use.
    samples = {mode: values[2:] for mode, values in samples.items()}
    result = {"documents": documents}
    for mode in ("cached", "fresh"):
        for column, measure in enumerate(("first_script", "dcl")):
            ours = [v[column] for v in samples[mode]]
            bare = [v[column] for v in samples["none"]]
            error = (statistics.variance(ours) / len(ours) + statistics.variance(bare) / len(bare)) ** 0.5
            result[f"{mode}_{measure}_ms"] = statistics.mean(ours) - statistics.mean(bare)
            result[f"{mode}_{measure}_interval_ms"] = 1.96 * error
    result["none_dcl_ms"] = statistics.mean(v[1] for v in samples["none"])
    return result


def report_script_cost(cost):
    print(f"\nwhat the page scripts add to a document ({cost['documents']} documents per mode, one web view; "
          f"mean difference to documents without them, 95% interval):")
    print(f"  from document start to DOMContentLoaded without them: {cost['none_dcl_ms']:.2f} ms")
    for mode, label in (("fresh", "first document of a web process, scripts compiled"),
                        ("cached", "later documents, engine's code cache")):
        dcl = cost[f"{mode}_dcl_ms"]
        print(f"  {label + ':':52} DOMContentLoaded {dcl:+.2f} ± {cost[f'{mode}_dcl_interval_ms']:.2f} ms, "
              f"page's first script {cost[f'{mode}_first_script_ms']:+.2f} ± "
              f"{cost[f'{mode}_first_script_interval_ms']:.2f} ms")


def stripped_size(path):
    with tempfile.TemporaryDirectory() as tmp:
        copy = Path(tmp) / "stripped"
        shutil.copy(path, copy)
        subprocess.run(["strip", str(copy)], check=True)
        return copy.stat().st_size


def describe(values, digits):
    if not values:
        return "-"
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def run_sets(server, programs, url, args, results, failures, log, log_path):
    for i in range(args.runs):
        # Each run starts with the next program, so that none always follows the same one.
        for program in programs[i % len(programs):] + programs[:i % len(programs)]:
            print(f"run {i + 1}/{args.runs}: {program['name']}", file=sys.stderr, flush=True)
            try:
                result = run_once(server, program, url, args.calls, program["home"], log)
                result["run"] = i
                results[program["name"]].append(result)
            except TimeoutError as error:
                # Reported and left out of the figures; the log says what the program wrote.
                print(f"  {program['name']}: {error}; see {log_path}", file=sys.stderr, flush=True)
                failures[program["name"]] = failures.get(program["name"], 0) + 1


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
    global VERBOSE, WRAP, TRACE
    VERBOSE = args.verbose
    WRAP = args.wrap.split() if args.wrap else []
    if args.timeline:
        TRACE = str(args.build.resolve() / "bench" / "libstartup-trace.so")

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
    server = Server(args.port)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    work = Path(tempfile.mkdtemp(prefix="ambrel-bench-"))
    write_page_scripts(build, work)
    log_path = work / "programs.log"
    results = {p["name"]: [] for p in programs}
    failures = {}
    with open(log_path, "w") as log:
        for program in programs:
            home = work / program["name"].replace(" ", "-")
            program["home"] = home
            # Warm-up: file caches, the engine's data directories, first-run work.
            run_once(server, program, url, 50 if program["round_trips"] else 0, home, log)
        try:
            run_sets(server, programs, url, args, results, failures, log, log_path)
        except KeyboardInterrupt:
            # An interrupted set keeps the runs it finished; the report says how many.
            print("interrupted: reporting the runs so far", file=sys.stderr, flush=True)
        script_cost = page_script_cost(build, url, args.documents, work, log) if args.documents else None
    server.shutdown()

    for program in programs:
        # Chromium's command is a launcher script; its size says nothing here.
        program["stripped"] = (stripped_size(program.get("size_of", program["path"])) / (1024 * 1024)
                               if program["name"] != "chromium app" else float("nan"))
    if args.json:
        args.json.write_text(json.dumps({"runs": results, "calls": args.calls, "page_scripts": script_cost}, indent=1))
    report(programs, results, args)
    if args.timeline:
        report_timeline(programs, results)
    if script_cost:
        report_script_cost(script_cost)
    if failures:
        print("runs that timed out and are left out: " + ", ".join(f"{n} {c}" for n, c in failures.items()))
        print(f"the programs' output is kept in {log_path}")
    else:
        shutil.rmtree(work, ignore_errors=True)


def report(programs, results, args):
    def values(name, key):
        return [r[key] for r in results.get(name, []) if key in r]

    def median(name, key):
        v = values(name, key)
        return statistics.median(v) if v else None

    def paired_ratio(name, reference, key):
        """Median over the runs of the shell's figure over the reference's in the same run: the
        programs of one run are measured within a minute of each other, so a drift of the
        machine's speed over the whole set cancels out."""
        ours = {r["run"]: r[key] for r in results.get(name, []) if key in r}
        theirs = {r["run"]: r[key] for r in results.get(reference, []) if key in r}
        ratios = [ours[i] / theirs[i] for i in ours if i in theirs and theirs[i]]
        return statistics.median(ratios) if ratios else None

    startup = ("bare web view", "chromium app")
    # Every other program with a page bridge is a reference for the shell's calls.
    calls = tuple(p["name"] for p in programs if p["round_trips"] and p["name"] != "shell")
    rows = [
        # label, key, digits, reference programs, how the target reads
        ("exec to first request (ms)", "first_request_ms", 1, startup, "ratio"),
        ("exec to DOMContentLoaded (ms)", "dcl_ms", 1, startup, "ratio"),
        ("navigation to DOMContentLoaded (ms)", "nav_dcl_ms", 2, startup, "difference"),
        ("peak memory of process tree, sum of VmHWM (MiB)", "peak_mib", 1, startup, "difference"),
        ("idle memory of process tree, sum of Pss (MiB)", "pss_mib", 1, startup, "difference"),
        ("ipc scheme, sequential (calls/s)", "scheme_sequential_rps", 0, calls, "ratio"),
        ("ipc scheme, sequential median latency (ms)", "scheme_sequential_ms", 3, calls, "ratio"),
        ("ipc scheme, concurrent (calls/s)", "scheme_concurrent_rps", 0, calls, "ratio"),
        ("ipc scheme, concurrent median latency (ms)", "scheme_concurrent_ms", 1, calls, "ratio"),
        ("ipc scheme, CPU time of the process tree per call (us)", "scheme_cpu_us", 0, calls, "ratio"),
        ("ipc scheme, CPU time of the program's process per call (us)", "scheme_ui_cpu_us", 0, calls, "ratio"),
        ("message, sequential (calls/s)", "message_sequential_rps", 0, calls, "ratio"),
        ("message, sequential median latency (ms)", "message_sequential_ms", 3, calls, "ratio"),
        ("message, concurrent (calls/s)", "message_concurrent_rps", 0, calls, "ratio"),
        ("message, concurrent median latency (ms)", "message_concurrent_ms", 1, calls, "ratio"),
        ("message, CPU time of the process tree per call (us)", "message_cpu_us", 0, calls, "ratio"),
        ("message, CPU time of the program's process per call (us)", "message_ui_cpu_us", 0, calls, "ratio"),
    ]
    names = [p["name"] for p in programs]
    done = max((len(r) for r in results.values()), default=0)
    print(f"\n{done} of {args.runs} runs per program, {args.calls} calls per round-trip figure; min / median / max")
    print(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    if any(p.get("no_sandbox") for p in programs):
        print("chromium app: run as root, so with --no-sandbox")
    width = max(len(r[0]) for r in rows) + 2
    header = f"{'':{width}}" + "".join(f"{n:>26}" for n in names)
    print(header)
    print("-" * len(header))
    for label, key, digits, _references, _kind in rows:
        print(f"{label:{width}}" + "".join(f"{describe(values(n, key), digits):>26}" for n in names))
    line = f"{'stripped executable (MiB)':{width}}" + "".join(f"{p['stripped']:>26.3f}" for p in programs)
    print(line)

    print(f"\nthe shell against each reference: ratio of medians (difference for memory and navigation), "
          f"and the median of the ratios within each run (paired)")
    header = f"{'':{width}}{'reference':>18}{'of medians':>14}{'paired':>9}"
    print(header)
    print("-" * len(header))
    for label, key, digits, references, kind in rows:
        for reference in references:
            shell = median("shell", key)
            ref = median(reference, key)
            if shell is None or ref is None or (kind == "ratio" and ref == 0):
                continue
            compare = f"{shell / ref:.3f}x" if kind == "ratio" else f"{shell - ref:+.2f}"
            paired = paired_ratio("shell", reference, key) if kind == "ratio" else None
            print(f"{label:{width}}{reference:>18}{compare:>14}"
                  + (f"{paired:>8.3f}x" if paired is not None else f"{'-':>9}"))
    print(f"processes in the tree: " + ", ".join(
        f"{n} {describe(values(n, 'processes'), 0)}" for n in names))
    replies = {r.get(k) for r in results.get("shell", []) for k in ("scheme_reply", "message_reply")}
    print(f"shell's answer to the timed call: {', '.join(sorted(str(r) for r in replies))}")


def report_timeline(programs, results):
    """Per traced program, its steps in order of their median time since exec over the runs,
    with the time since the step before; then the milestones the programs share, side by side."""
    names = [p["name"] for p in programs if p.get("traced", True)]
    medians = {}
    for name in names:
        steps = {}
        for result in results.get(name, []):
            for step, when in result.get("trace", {}).items():
                if when is not None:
                    steps.setdefault(step, []).append(when)
        medians[name] = {step: statistics.median(v) for step, v in steps.items()}
    for name in names:
        print(f"\nstart-up timeline of {name}: median ms since exec over {len(results.get(name, []))} runs, "
              f"and since the step before")
        previous = 0.0
        for step, when in sorted(medians[name].items(), key=lambda item: item[1]):
            print(f"  {when:8.1f} {when - previous:+8.1f}  {step}")
            previous = when
    shared = [s for s in medians[names[0]] if all(s in medians[n] for n in names)] if names else []
    shared.sort(key=lambda s: medians[names[0]][s])
    print("\nsteps both programs take (median ms since exec)")
    width = max((len(s) for s in shared), default=4) + 2
    print(f"{'step':{width}}" + "".join(f"{n:>16}" for n in names))
    for step in shared:
        print(f"{step:{width}}" + "".join(f"{medians[n][step]:>16.1f}" for n in names))


if __name__ == "__main__":
    main()
