#!/usr/bin/env python3
"""Where a page call's CPU time goes, per process, from profiles that bench/run.py took of its
round-trip phases: the samples of each phase (the "ipc" scheme, then the script messages) are
split by process (the program's own, the engine's web and network processes) and by symbol, and
given as CPU microseconds per call.

    bench/run.py --build B --runs 1 --json RUNS.json --only shell --only "bare minimal" \\
        --wrap "env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 JSC_usePerfMap=1 \\
                perf record -k CLOCK_MONOTONIC -e cpu-clock -F 999 -o /tmp/profile-{name}.data --"
    bench/call_profile.py --json RUNS.json --data shell=/tmp/profile-shell.data \\
        --data "bare minimal=/tmp/profile-bare-minimal.data" [--top 12]

The profiles must use the monotonic clock (-k CLOCK_MONOTONIC), the driver's clock for the
phases. The engine's sandbox is left out for the profile so that its processes' JIT maps
(JSC_usePerfMap) are readable; the engine's libraries carry no symbols here, so their time shows
by library.
"""

import argparse
import collections
import json
import subprocess
from pathlib import Path


def samples(path):
    """(time, pid, comm of the thread, symbol) of every sample."""
    out = subprocess.run(["perf", "script", "-i", str(path), "-F", "comm,pid,tid,time,ip,sym,dso"],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        tokens = line.split()
        at = next((i for i, t in enumerate(tokens) if "/" in t and t.split("/")[0].isdigit()), None)
        if at is None or at + 2 >= len(tokens):
            continue
        pid, tid = tokens[at].split("/")
        when = float(tokens[at + 1].rstrip(":"))
        symbol = " ".join(tokens[at + 3:])
        if symbol.startswith("[unknown] ("):
            symbol = "[" + Path(symbol[len("[unknown] ("):-1]).name + "]"
            if symbol.startswith("[perf-"):
                symbol = "[JIT code]"
        yield when, pid, tid, " ".join(tokens[:at]), symbol


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--json", required=True, type=Path, help="run.py's --json output of the profiled run")
    parser.add_argument("--data", action="append", required=True, help="PROGRAM=perf.data")
    parser.add_argument("--top", type=int, default=12)
    parser.add_argument("--frequency", type=float, default=999.0, help="perf record's -F")
    args = parser.parse_args()
    runs = json.loads(args.json.read_text())["runs"]
    calls_per_phase = None
    for item in args.data:
        name, path = item.split("=", 1)
        run = runs[name][-1]
        phases = {"ipc scheme": (run["calls_start_s"], run["scheme_end_s"]),
                  "message": (run["scheme_end_s"], run["message_end_s"])}
        per_phase = {phase: collections.defaultdict(collections.Counter) for phase in phases}
        process_name = {}
        for when, pid, tid, comm, symbol in samples(path):
            if pid == tid:
                process_name[pid] = comm
            for phase, (start, end) in phases.items():
                if start <= when < end:
                    per_phase[phase][pid][symbol] += 1
        # 51 warm-up calls, one more, then the sequential and the concurrent calls.
        calls = 52 + 2 * json.loads(args.json.read_text()).get("calls", 2000)
        us_per_sample = 1e6 / args.frequency
        print(f"\n== {name} ({path})")
        for phase, processes in per_phase.items():
            total = sum(sum(c.values()) for c in processes.values())
            print(f"  {phase} phase: {total * us_per_sample / calls:.0f} us of CPU per call in all processes "
                  f"({total} samples, {calls} calls)")
            for pid, counter in sorted(processes.items(), key=lambda item: -sum(item[1].values())):
                n = sum(counter.values())
                if n < total * 0.02:
                    continue
                print(f"    {process_name.get(pid, '?')} ({pid}): {n * us_per_sample / calls:.0f} us per call")
                for symbol, m in counter.most_common(args.top):
                    print(f"      {m * us_per_sample / calls:7.1f} us {100 * m / n:5.1f}%  {symbol[:100]}")


if __name__ == "__main__":
    main()
