#!/usr/bin/env python3
"""A working day in minutes: the shell and the bare WebKitGTK round-trip program (bare-ipc, the
same page entry point without the shell) through the same long session, one after the other:
navigations between a handful of heavy pages (large DOM, megabytes of script), page calls
spread over them, and content-process kills spread over the run. Prints the process tree's
proportional memory (sum of Pss) at the start, each quarter and the end, and the CPU time
spent, side by side. Figures, not a test.

    bench/soak.py --build BUILD_DIR [--navigations 3000] [--calls 100000] [--kills 20]

Needs a display and a session bus (scripts/bench-soak starts both).
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from http.server import ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run as common  # noqa: E402  (process tree, Pss, stopping a program)

PAGES = 5
ROWS = 4000           # table rows per page: a DOM of some 40 000 nodes
SCRIPT_FUNCTIONS = 12000
SCRIPT_NUMBERS = 150000


def heavy_script(page):
    """About 2.5 MB of script per page, different for every page so nothing is shared."""
    parts = [f"window.heavy{page} = {{}};\n"]
    for i in range(SCRIPT_FUNCTIONS):
        parts.append(f"window.heavy{page}.f{i} = function (x) {{ return x * {i} + 'page{page}-{i}'.length; }};\n")
    numbers = ",".join(str((i * 7919 + page) % 100003) for i in range(SCRIPT_NUMBERS))
    parts.append(f"window.heavy{page}.data = [{numbers}];\n")
    return "".join(parts).encode()


def page_html(page, calls):
    rows = "".join(f"<tr><td>{page}-{i}</td><td><span>item {i}</span></td><td><a href='#r{i}'>open</a></td></tr>"
                   for i in range(ROWS))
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
    def __init__(self, navigations, calls, kills):
        self.navigations = navigations
        self.calls_per_page = max(1, calls // navigations)
        self.kills = kills
        self.kill_every = max(1, navigations // (kills + 1)) if kills else 0
        self.step = 0
        self.killed = 0
        self.pid = None
        self.samples = []   # (label, step, pss MiB, cpu s, processes)
        self.done = threading.Event()
        self.pages = [page_html(p, self.calls_per_page) for p in range(PAGES)]
        self.scripts = [heavy_script(p) for p in range(PAGES)]
        quarter = [max(1, round(navigations * q / 4)) for q in (1, 2, 3, 4)]
        self.marks = {1: "start", quarter[0]: "1/4", quarter[1]: "1/2", quarter[2]: "3/4", quarter[3]: "end"}

    def sample(self, label):
        pids = common.process_tree(self.pid)
        pss = sum(common.pss_kib(p) for p in pids) / 1024
        self.samples.append((label, self.step, pss, tree_cpu(self.pid), len(pids)))
        print(f"  {label:>5}: step {self.step}, Pss {pss:.1f} MiB, {len(pids)} processes", file=sys.stderr, flush=True)

    def next_page(self):
        """Called when a page finished its calls; returns the next address, or None to kill."""
        self.step += 1
        if self.step in self.marks:
            self.sample(self.marks[self.step])
        if self.step >= self.navigations:
            self.done.set()
        if self.kill_every and self.killed < self.kills and self.step % self.kill_every == 0:
            if kill_content_process(self.pid):
                self.killed += 1
                return None
        return f"/p/{self.step % PAGES}"


def tree_cpu(root):
    """User and system time of the living tree, with what its ended children had used."""
    total = 0
    for pid in common.process_tree(root):
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += sum(int(f) for f in fields[11:15])
    return total / os.sysconf("SC_CLK_TCK")


def kill_content_process(root):
    for pid in common.process_tree(root):
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip() == "WebKitWebProces":
                os.kill(pid, signal.SIGKILL)
                return True
        except OSError:
            pass
    return False


class Handler(common.Handler):
    def do_GET(self):
        soak = self.server.soak
        path = self.path.split("?")[0]
        if path == "/" or path.startswith("/p/"):
            page = 0 if path == "/" else int(path[3:]) % PAGES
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


def soak_one(program, url, args, work, log):
    soak = Soak(args.navigations, args.calls, args.kills)
    server = Server(("127.0.0.1", args.port), Handler)
    server.soak = soak
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = work / program["name"].replace(" ", "-")
    argv = [program["path"]] + ([url] if program["takes_url"] else [])
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=common.program_env(home), stdout=log, stderr=log)
    soak.pid = proc.pid
    pids = [proc.pid]
    try:
        if not soak.done.wait(args.timeout):
            print(f"  {program['name']}: timed out at step {soak.step}", file=sys.stderr)
        pids = common.process_tree(proc.pid)
    finally:
        common.stop(proc, pids)
        server.shutdown()
        server.server_close()
    return {"samples": soak.samples, "seconds": time.monotonic() - started, "kills": soak.killed,
            "calls_per_page": soak.calls_per_page}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--navigations", type=int, default=3000)
    parser.add_argument("--calls", type=int, default=100000, help="page calls over the whole run")
    parser.add_argument("--kills", type=int, default=20, help="content-process kills over the whole run")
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

    print(f"\nSoak: {args.navigations} navigations between {PAGES} pages, "
          f"{results['shell']['calls_per_page']} page calls per page ({args.calls} in all), "
          f"{args.kills} content-process kills")
    print(f"{'':>6} {'shell Pss MiB':>14} {'bare Pss MiB':>13} {'shell CPU s':>12} {'bare CPU s':>11}")
    shell, bare = results["shell"]["samples"], results["bare"]["samples"]
    for s, b in zip(shell, bare):
        print(f"{s[0]:>6} {s[2]:>14.1f} {b[2]:>13.1f} {s[3]:>12.1f} {b[3]:>11.1f}")
    if len(shell) >= 2 and len(bare) >= 2:
        grow_s, grow_b = shell[-1][2] - shell[0][2], bare[-1][2] - bare[0][2]
        print(f"growth from start to end: shell {grow_s:+.1f} MiB, bare {grow_b:+.1f} MiB, "
              f"difference {grow_s - grow_b:+.1f} MiB")
    for name in ("shell", "bare"):
        r = results[name]
        print(f"{name}: {r['seconds']:.0f} s wall, {r['kills']} kills done")
    print(f"programs' output: {work / 'programs.log'}")


if __name__ == "__main__":
    main()
