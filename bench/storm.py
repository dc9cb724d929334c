#!/usr/bin/env python3
"""Wrong-key storms: the shell's own process (the UI process, where the "ipc" scheme's requests
are handled) before and after 100 000 calls over the "ipc" scheme with a wrong invoke key, sent
from the main frame, from a cross-origin frame and from a dedicated worker, beside a run in which
the page sends nothing for the same time and one in which it loads the same cross-origin frame,
which sends nothing. Each run is a fresh start of the shell; prints the median over the runs of
the resident set (VmRSS) and its growth, and the page's count of calls that settled (a dropped
call's fetch fails; an unanswered one stays pending). Figures, not a test.

    bench/storm.py --build BUILD_DIR [--calls 100000] [--runs 3] [--shell NAME=PATH]...

--shell adds another build of the shell (built for the same port) run in the same sets, e.g.
the build before a change. Needs a display and a session bus (scripts/bench-storm starts both).
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from programs import program_env, stop  # noqa: E402
from sampling import process_tree, status_kib  # noqa: E402

SOURCES = ("none", "frame, no calls", "main frame", "cross-origin frame", "worker")
SETTLE_SECONDS = 3.0

# The storm itself, the same text in a page, a frame and a worker: `count` wrong-key requests in
# chunks of 500, each chunk after the previous one settled or after a short while, then a report
# of how many settled. Pending requests are not waited for beyond `patience` seconds.
STORM = r"""
async function storm(count, patience) {
  const headers = {'Content-Type': 'application/json', 'Veyra-Callback': '1', 'Veyra-Error': '2',
                   'Veyra-Invoke-Key': 'wrong-key-0123456789'};
  let settled = 0, answered = 0;
  const pending = [];
  for (let sent = 0; sent < count;) {
    const chunk = [];
    for (let i = 0; i < 500 && sent < count; ++i, ++sent) {
      chunk.push(fetch('ipc://localhost/plugin%3Awindow%7Ctitle', {method: 'POST', body: '{}', headers})
        .then(() => { ++settled; ++answered; }, () => { ++settled; }));
    }
    pending.push(...chunk);
    await Promise.race([Promise.allSettled(chunk), new Promise((r) => setTimeout(r, 50))]);
  }
  await Promise.race([Promise.allSettled(pending), new Promise((r) => setTimeout(r, patience * 1000))]);
  return {sent: count, settled, answered};
}
"""

MAIN = """<!doctype html><html><head><meta charset="utf-8"><title>storm</title></head><body>
<script>
%(storm)s
const report = (body) => fetch('/__report', {method: 'POST', body: JSON.stringify(body)});
window.addEventListener('load', async () => {
  const plan = await (await fetch('/__plan')).json();
  await report({event: 'ready'});
  await (await fetch('/__go')).text();
  const started = performance.now();
  let outcome = {sent: 0, settled: 0, answered: 0};
  if (plan.source === 'main frame') {
    outcome = await storm(plan.calls, plan.patience);
  } else if (plan.source === 'cross-origin frame' || plan.source === 'frame, no calls') {
    const calls = plan.source === 'frame, no calls' ? 0 : plan.calls;
    outcome = await new Promise((resolve) => {
      window.addEventListener('message', (event) => resolve(event.data));
      const frame = document.createElement('iframe');
      frame.src = plan.frame + '?calls=' + calls + '&patience=' + plan.patience;
      document.body.appendChild(frame);
    });
  } else if (plan.source === 'worker') {
    outcome = await new Promise((resolve) => {
      const worker = new Worker('/worker.js');
      worker.onmessage = (event) => { resolve(event.data); worker.terminate(); };
      worker.postMessage(plan);
    });
  } else {
    await new Promise((r) => setTimeout(r, plan.idle * 1000));
  }
  outcome.seconds = (performance.now() - started) / 1000;
  await report(Object.assign({event: 'stormed'}, outcome));
  // The frame goes, as the page that made it would let it go.
  for (const frame of document.querySelectorAll('iframe')) frame.remove();
  await report({event: 'cleared'});
});
</script></body></html>"""

FRAME = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
%(storm)s
const query = new URLSearchParams(location.search);
storm(Number(query.get('calls')), Number(query.get('patience'))).then((outcome) => parent.postMessage(outcome, '*'));
</script></body></html>"""

WORKER = """%(storm)s
onmessage = async (event) => postMessage(await storm(event.data.calls, event.data.patience));
"""


class Run:
    def __init__(self, source, calls, patience, idle, frame):
        self.plan = {"source": source, "calls": calls, "patience": patience, "idle": idle, "frame": frame}
        self.events = {}
        self.arrived = threading.Condition()
        self.go = threading.Event()

    def add(self, body):
        with self.arrived:
            self.events[body.get("event")] = body
            self.arrived.notify_all()

    def wait(self, name, timeout):
        deadline = time.monotonic() + timeout
        with self.arrived:
            while name not in self.events:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no '{name}' report")
                self.arrived.wait(left)
            return self.events[name]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", kind="text/html; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", kind)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        run = self.server.run
        path = self.path.split("?")[0]
        if path in ("/", "/index.html"):
            self.send(200, (MAIN % {"storm": STORM}).encode())
        elif path == "/frame.html":
            self.send(200, (FRAME % {"storm": STORM}).encode())
        elif path == "/worker.js":
            self.send(200, (WORKER % {"storm": STORM}).encode(), "text/javascript")
        elif path == "/__plan":
            self.send(200, json.dumps(run.plan).encode(), "application/json")
        elif path == "/__go":
            run.go.wait(600)
            self.send(200, b"go", "text/plain")
        else:
            self.send(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        self.server.run.add(body)
        self.send(204)


def rss_mib(pid):
    return status_kib(pid, "VmRSS") / 1024


def storm_once(path, source, args, work, name):
    frame = f"http://localhost:{args.port}/frame.html"
    run = Run(source, args.calls, args.patience, args.idle, frame)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.run = run
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = Path(tempfile.mkdtemp(prefix=name.replace(" ", "-") + "-", dir=work))
    errors = open(home / "stderr.log", "wb")
    proc = subprocess.Popen([path], env=program_env(home), stdout=subprocess.DEVNULL, stderr=errors)
    pids = [proc.pid]
    try:
        run.wait("ready", 60)
        time.sleep(SETTLE_SECONDS)
        before = rss_mib(proc.pid)
        run.go.set()
        stormed = run.wait("stormed", 900)
        run.wait("cleared", 60)
        time.sleep(SETTLE_SECONDS)
        after = rss_mib(proc.pid)
        pids = process_tree(proc.pid)
    finally:
        stop(proc, pids)
        server.shutdown()
        server.server_close()
        errors.close()
    lines = (home / "stderr.log").read_bytes().count(b"invoke key did not match")
    return {"before": before, "after": after, "settled": stormed["settled"], "answered": stormed["answered"],
            "seconds": stormed["seconds"], "lines": lines}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--calls", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--patience", type=float, default=20, help="seconds a storm waits for pending calls")
    parser.add_argument("--idle", type=float, default=10, help="seconds of the run without calls")
    parser.add_argument("--shell", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--port", type=int, default=47820)
    args = parser.parse_args()
    shells = [("shell", str(args.build.resolve() / "bench" / "ambrel-desktop-bench"))]
    shells += [tuple(item.split("=", 1)) for item in args.shell]
    work = Path(tempfile.mkdtemp(prefix="ambrel-storm-"))
    results = {}
    for n in range(args.runs):
        for name, path in shells:
            for source in SOURCES:
                print(f"run {n + 1}: {name}, {source}", file=sys.stderr, flush=True)
                results.setdefault((name, source), []).append(storm_once(path, source, args, work, name))

    print(f"\nWrong-key storms: {args.calls} calls over the \"ipc\" scheme per run, the shell's own process's "
          f"resident set (VmRSS), median of {args.runs} runs")
    print(f"{'shell':>22} {'sent from':>20} {'before MiB':>11} {'after MiB':>10} {'growth MiB':>11}"
          f" {'settled':>9} {'answered':>9} {'lines':>8} {'storm s':>8}")
    for (name, source), rows in results.items():
        med = lambda key: statistics.median(row[key] for row in rows)  # noqa: E731
        calls = 0 if source in ("none", "frame, no calls") else args.calls
        print(f"{name:>22} {source:>20} {med('before'):>11.1f} {med('after'):>10.1f}"
              f" {statistics.median(row['after'] - row['before'] for row in rows):>+11.1f}"
              f" {med('settled'):>9.0f} {med('answered'):>9.0f} {med('lines'):>8.0f} {med('seconds'):>8.1f}"
              + ("" if calls else "  (no calls)"))
    print(f"programs' standard error: {work}")


if __name__ == "__main__":
    main()
