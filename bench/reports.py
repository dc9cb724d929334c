"""Printing the figures: per program, the shell against each reference, start-up timelines and
what the page scripts add to a document."""

import os
import statistics


def describe(values, digits):
    if not values:
        return "-"
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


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
