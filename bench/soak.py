#!/usr/bin/env python3
"""A working day in minutes: the shell and the bare WebKitGTK round-trip program (bare-ipc, the
same page entry point without the shell) through the same long session, one after the other:
navigations between a handful of heavy pages (large DOM, megabytes of script), page calls
spread over them, and content-process kills spread over the run. Prints the process tree's
proportional memory (sum of Pss) at the start, each quarter and the end (each the median of
samples at the ends of five consecutive pages), and the CPU time spent, side by side. Figures, not a test.

    bench/soak.py --build BUILD_DIR [--navigations 3000] [--calls 100000] [--kills 20]
                  [--rows 4000] [--script-functions 12000] [--script-numbers 150000]

The last three set the weight of each page (table rows; functions and array numbers of its
script, some 2.5 MB at the defaults). Each sample also splits the Pss between the program's
own process (UI), its page processes (web) and the rest (the network process), so growth can
be placed.

Kills: the shell backs off when its page process dies again within a minute of its last reload
(waits of 1 s, 2 s, ... up to 60 s before reloading; the executable has no way to change that),
while the bare program reloads at once. So that both go through the same session, a kill that
falls due less than --kill-spacing seconds (61 by default) after the previous one waits for a
later navigation; with --kill-spacing 0 the kills follow the schedule alone and the shell's
waits show in the figures. Each kill's time until the program asked for the page again is
printed.

Needs a display and a session bus (scripts/bench-soak starts both).
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from programs import program_env, stop  # noqa: E402
from sampling import process_tree, pss_kib  # noqa: E402
import serving  # noqa: E402

PAGES = 5
SAMPLE_PAGES = 5


def heavy_script(page, functions, numbers):
    """Script of its own for every page, so nothing is shared (some 2.5 MB at the defaults)."""
    parts = [f"window.heavy{page} = {{}};\n"]
    for i in range(functions):
        parts.append(f"window.heavy{page}.f{i} = function (x) {{ return x * {i} + 'page{page}-{i}'.length; }};\n")
    data = ",".join(str((i * 7919 + page) % 100003) for i in range(numbers))
    parts.append(f"window.heavy{page}.data = [{data}];\n")
    return "".join(parts).encode()


def page_html(page, calls, row_count):
    rows = "".join(f"<tr><td>{page}-{i}</td><td><span>item {i}</span></td><td><a href='#r{i}'>open</a></td></tr>"
                   for i in range(row_count))
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>soak {page}</title>
<script src="/heavy/{page}.js"></script></head>
<body><table>{rows}</table>
<script>
window.addEventListener('load', async () => {{
  for (let i = 0; i < {calls}; ++i) {{
    try {{ await window.__VEYRA_INTERNALS__.invoke('plugin:app|version') }} catch (e) {{}}
  }}
  const next = await (await fetch('/__next', {{ method: 'POST' }})).text()
  location.href = next
}})
</script></body></html>""".encode()


class Soak:
    def __init__(self, args):
        navigations, calls, kills = args.navigations, args.calls, args.kills
        self.navigations = navigations
        self.calls_per_page = max(1, calls // navigations)
        self.kills = kills
        self.kill_every = max(1, navigations // (kills + 1)) if kills else 0
        self.kill_spacing = args.kill_spacing
        self.last_kill = None   # monotonic time of the previous kill
        self.step = 0
        self.killed = 0
        self.killed_at = None   # when the last kill was made, until the page is asked for again
        self.reload_waits = []  # seconds from each kill to the program's next request for the page
        self.pid = None
        self.samples = []   # (label, step, pss MiB, cpu s, processes, ui MiB, web MiB)
        self.done = threading.Event()
        self.pages = [page_html(p, self.calls_per_page, args.rows) for p in range(PAGES)]
        self.scripts = [heavy_script(p, args.script_functions, args.script_numbers) for p in range(PAGES)]
        # A single sample swings by tens of MiB with the engine's collections, so each mark is
        # the median of SAMPLE_PAGES samples taken at the ends of consecutive pages (the end's
        # are the last pages of the run).
        quarter = [max(1, round(navigations * q / 4)) for q in (1, 2, 3)]
        firsts = {"start": 1, "1/4": quarter[0], "1/2": quarter[1], "3/4": quarter[2],
                  "end": max(1, navigations - SAMPLE_PAGES + 1)}
        self.marks = {}
        for label, first in firsts.items():
            for step in range(first, min(first + SAMPLE_PAGES, navigations + 1)):
                self.marks.setdefault(step, label)

    def sample(self, label):
        pids = process_tree(self.pid)
        each = {p: pss_kib(p) / 1024 for p in pids}
        pss = sum(each.values())
        ui = each.get(self.pid, 0)
        web = sum(v for p, v in each.items() if command_name(p) == "WebKitWebProces")
        self.samples.append((label, self.step, pss, tree_cpu(self.pid), len(pids), ui, web))
        print(f"  {label:>5}: step {self.step}, Pss {pss:.1f} MiB (UI {ui:.1f}, web {web:.1f}), "
              f"{len(pids)} processes", file=sys.stderr, flush=True)

    def page_requested(self):
        if self.killed_at is not None:
            self.reload_waits.append(time.monotonic() - self.killed_at)
            self.killed_at = None

    def next_page(self):
        """Called when a page finished its calls; returns the next address, or None to kill."""
        self.step += 1
        if self.step in self.marks:
            self.sample(self.marks[self.step])
        if self.step >= self.navigations:
            self.done.set()
        due = self.kill_every and self.killed < self.kills and self.step >= self.kill_every * (self.killed + 1)
        spaced = self.last_kill is None or time.monotonic() - self.last_kill >= self.kill_spacing
        if due and spaced and kill_content_process(self.pid):
            self.killed += 1
            self.killed_at = self.last_kill = time.monotonic()
            return None
        return f"/p/{self.step % PAGES}"


def tree_cpu(root):
    """User and system time of the living tree, with what its ended children had used."""
    total = 0
    for pid in process_tree(root):
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += sum(int(f) for f in fields[11:15])
    return total / os.sysconf("SC_CLK_TCK")


def command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def kill_content_process(root):
    for pid in process_tree(root):
        if command_name(pid) == "WebKitWebProces":
            try:
                os.kill(pid, signal.SIGKILL)
                return True
            except OSError:
                pass
    return False


class Handler(serving.Handler):
    def do_GET(self):
        soak = self.server.soak
        path = self.path.split("?")[0]
        if path == "/" or path.startswith("/p/"):
            page = 0 if path == "/" else int(path[3:]) % PAGES
            soak.page_requested()
            self.send(200, soak.pages[page], [("Content-Type", "text/html; charset=utf-8")])
        elif path.startswith("/heavy/"):
            page = int(path[7:].split(".")[0]) % PAGES
            self.send(200, soak.scripts[page], [("Content-Type", "text/javascript")])
        else:
            self.send(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        soak = self.server.soak
        if self.path == "/__next":
            target = soak.next_page()
            if target is None:
                self.close_connection = True  # the page's process is gone; it loads the page again
                return
            self.send(200, target.encode(), [("Content-Type", "text/plain")])
        else:
            self.send(204)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A killed page process drops its connection in the middle of a request.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def soak_one(program, url, args, work, log):
    soak = Soak(args)
    server = Server(("127.0.0.1", args.port), Handler)
    server.soak = soak
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = work / program["name"].replace(" ", "-")
    argv = [program["path"]] + ([url] if program["takes_url"] else [])
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=program_env(home), stdout=log, stderr=log)
    soak.pid = proc.pid
    pids = [proc.pid]
    try:
        if not soak.done.wait(args.timeout):
            print(f"  {program['name']}: timed out at step {soak.step}", file=sys.stderr)
        pids = process_tree(proc.pid)
    finally:
        stop(proc, pids)
        server.shutdown()
        server.server_close()
    return {"samples": soak.samples, "seconds": time.monotonic() - started, "kills": soak.killed,
            "calls_per_page": soak.calls_per_page, "reload_waits": soak.reload_waits, "steps": soak.step}


def marks(samples):
    """One row per mark: the median of each figure over the mark's samples."""
    rows = []
    for label in dict.fromkeys(sample[0] for sample in samples):
        group = [sample for sample in samples if sample[0] == label]
        rows.append((label,) + tuple(statistics.median(sample[i] for sample in group) for i in range(1, 7)))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--navigations", type=int, default=3000)
    parser.add_argument("--calls", type=int, default=100000, help="page calls over the whole run")
    parser.add_argument("--kills", type=int, default=20, help="content-process kills over the whole run")
    parser.add_argument("--rows", type=int, default=4000, help="table rows per page")
    parser.add_argument("--script-functions", type=int, default=12000, help="functions in each page's script")
    parser.add_argument("--script-numbers", type=int, default=150000, help="numbers in each page's script array")
    parser.add_argument("--kill-spacing", type=float, default=61,
                        help="least seconds between two kills (the shell's backoff forgets after 60)")
    parser.add_argument("--port", type=int, default=47820)
    parser.add_argument("--timeout", type=float, default=4 * 3600)
    args = parser.parse_args()
    build = args.build.resolve()
    programs = [
        {"name": "shell", "path": str(build / "bench" / "ambrel-desktop-bench"), "takes_url": False},
        {"name": "bare", "path": str(build / "bench" / "bare-ipc"), "takes_url": True},
    ]
    url = f"http://127.0.0.1:{args.port}/"
    work = Path(tempfile.mkdtemp(prefix="ambrel-soak-"))
    results = {}
    with open(work / "programs.log", "w") as log:
        for program in programs:
            print(f"{program['name']}: {args.navigations} navigations, {args.calls} calls, {args.kills} kills",
                  file=sys.stderr, flush=True)
            results[program["name"]] = soak_one(program, url, args, work, log)

    script_kib = len(heavy_script(0, args.script_functions, args.script_numbers)) / 1024
    print(f"\nSoak: {args.navigations} navigations between {PAGES} pages ({args.rows} table rows, "
          f"{script_kib:.0f} KiB of script each), {results['shell']['calls_per_page']} page calls per page "
          f"({args.calls} in all), {args.kills} content-process kills at least {args.kill_spacing:g} s apart")
    print(f"{'':>6} {'shell Pss MiB':>14} {'bare Pss MiB':>13} {'shell CPU s':>12} {'bare CPU s':>11}"
          f" {'shell UI/web':>14} {'bare UI/web':>14} {'shell - bare':>13}")
    shell, bare = marks(results["shell"]["samples"]), marks(results["bare"]["samples"])
    for s, b in zip(shell, bare):
        print(f"{s[0]:>6} {s[2]:>14.1f} {b[2]:>13.1f} {s[3]:>12.1f} {b[3]:>11.1f}"
              f" {s[5]:>6.1f}/{s[6]:<7.1f} {b[5]:>6.1f}/{b[6]:<7.1f} {s[2] - b[2]:>+13.1f}")
    if len(shell) >= 2 and len(bare) >= 2:
        grow_s, grow_b = shell[-1][2] - shell[0][2], bare[-1][2] - bare[0][2]
        print(f"growth from start to end: shell {grow_s:+.1f} MiB, bare {grow_b:+.1f} MiB, "
              f"difference {grow_s - grow_b:+.1f} MiB")
        print(f"  of which the program's own process: shell {shell[-1][5] - shell[0][5]:+.1f} MiB, "
              f"bare {bare[-1][5] - bare[0][5]:+.1f} MiB; page processes: shell {shell[-1][6] - shell[0][6]:+.1f} MiB, "
              f"bare {bare[-1][6] - bare[0][6]:+.1f} MiB")
    for name in ("shell", "bare"):
        r = results[name]
        waits = r["reload_waits"]
        wait_text = (f"kill to next page request: total {sum(waits):.1f} s, longest {max(waits):.1f} s"
                     if waits else "no reload seen")
        print(f"{name}: {r['seconds']:.0f} s wall, {r['steps']} navigations, {r['kills']} kills done, {wait_text}")
    print(f"programs' output: {work / 'programs.log'}")


if __name__ == "__main__":
    main()
