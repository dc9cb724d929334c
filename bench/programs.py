"""Running the programs: one start of a program against the server with its figures taken, the
interleaved sets of starts, the page-script cost run, and stopping a program with its engine
processes."""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from sampling import tree_memory
from serving import TIMEOUT, Session, wait_event

IDLE_SECONDS = 1.0
WRAP = []  # a command each program runs under (a profiler); "{name}" stands for the program
TRACE = None  # path of the start-up trace library, with --timeline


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


def stripped_size(path):
    with tempfile.TemporaryDirectory() as tmp:
        copy = Path(tmp) / "stripped"
        shutil.copy(path, copy)
        subprocess.run(["strip", str(copy)], check=True)
        return copy.stat().st_size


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
