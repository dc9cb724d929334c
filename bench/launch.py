#!/usr/bin/env python3
"""Launch to a usable ERP over a real-looking network: exec to "usable" (the grid has drawn its
first rows) of the shell, the bare WebKitGTK program and Chromium in app mode, cold (nothing
cached: a new home) and warm (the same home started again), over the user-space link of link/:

    bench/launch.py --build BUILD_DIR [--sets 5] [--rtt 50] [--down 20] [--up 5] [--dns-delay 40]
                    [--only NAME]... [--with VARIANT]... [--morning] [--trace] [--json FILE]

The link (link/link.mjs, run with node): a name server on a loopback address of its own that
answers the production host after --dns-delay ms; a relay on that address's port 443 that adds
half of --rtt ms each way and lets --down / --up Mbit/s through, in order; the site (erp/) over
TLS 1.3 with a private certificate authority made for the run. Nothing on the machine changes:
the driver runs itself in a private mount namespace (unshare) and there bind-mounts its own
/etc/resolv.conf (naming the link's name server) and a CA bundle with the private authority
added (what WebKitGTK trusts); Chromium trusts it through the NSS store in its home. Homes live
under a short path: WebKit's sandbox places sockets in the home, and a path past 107 bytes
stops the page from loading at all.

Each set runs every program cold and then warm, the order turning with each set so that none
always follows the same one; before the sets each program starts once (not counted) so that its
files are in the page cache for all. Prints per program the medians of the launch timeline
(from the page's navigation timing, and the link's own view: DNS query, connection, TLS,
document request), exec to first byte, DOMContentLoaded and usable with the ratios to the bare
program and to Chromium, and the memory of the process tree once usable.

--with adds variants for the render-path and network figures: "bare never" (the bare program
with the hardware-acceleration policy NEVER), "bare no-compositing" (the bare program with
WEBKIT_DISABLE_COMPOSITING_MODE=1), "bare cpu" (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1),
"shell before=PATH" (another shell executable, e.g. one built from an earlier commit).
--morning keeps Mesa's shader cache in the cold homes (copied from each program's warm-up
launch), as a user's home keeps it from the first start on: the website data and the HTTP cache
still start empty. Without it a cold start is a program's first start ever, which also compiles
the toolkit's GL shaders on the software renderer.
--trace loads the start-up trace library (startup_trace.cpp) into the WebKit programs and adds
its steps to their timelines.

The programs run without the software-rendering switches that scripts/display sets for the
tests (LIBGL_ALWAYS_SOFTWARE, WEBKIT_DISABLE_DMABUF_RENDERER): a user's desktop sets none.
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
from pathlib import Path

from programs import read_trace, stop
from sampling import process_tree, pss_kib, status_kib

HERE = Path(__file__).resolve().parent
HOST = "erp.ambrel.test"
URL = f"https://{HOST}/"
TIMEOUT = 90.0
# After "usable": the engines write the cache entries of the load, which the warm start reads.
SETTLE_SECONDS = 2.0
OUTER_NAMESPACE = "AMBREL_LINK_OUTER_NAMESPACE"
# Switches of the test displays that no user's desktop sets.
TEST_ONLY_ENVIRONMENT = ("LIBGL_ALWAYS_SOFTWARE", "WEBKIT_DISABLE_DMABUF_RENDERER")


def monotonic_ms():
    return time.monotonic_ns() / 1e6


def enter_private_namespace():
    """Re-runs the driver in a mount namespace of its own; there, checks that it is one."""
    own = os.readlink("/proc/self/ns/mnt")
    outer = os.environ.get(OUTER_NAMESPACE)
    if outer is None:
        if os.geteuid() != 0:
            sys.exit("launch.py needs root: it binds the link's name server to port 53 and port 443, "
                     "and mounts its resolver and CA files in a private mount namespace")
        env = dict(os.environ, **{OUTER_NAMESPACE: own})
        os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--", sys.executable,
                               str(Path(__file__).resolve()), *sys.argv[1:]], env)
    if own == outer:
        sys.exit("launch.py: not in a private mount namespace; refusing to mount anything")


def bind(source, target):
    # /etc/resolv.conf may be a link to a file elsewhere: the file itself is covered.
    subprocess.run(["mount", "--bind", str(source), os.path.realpath(target)], check=True)


def make_authority(work):
    """A private CA and the site's certificate for HOST, signed by it (P-256)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    ca_key, ca, key, csr, cert = (work / n for n in ("ca.key", "ca.pem", "site.key", "site.csr", "site.pem"))
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca_key,
            "-out", ca, "-days", "2", "-subj", "/CN=Ambrel benchmark authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", csr,
            "-subj", f"/CN={HOST}")
    extensions = work / "site.ext"
    extensions.write_text(f"subjectAltName=DNS:{HOST}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"
                          "keyUsage=critical,digitalSignature\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
            "-extfile", extensions)
    # Chromium's trust: an NSS store that each Chromium home receives a copy of.
    nssdb = work / "nssdb"
    nssdb.mkdir()
    subprocess.run(["certutil", "-N", "-d", f"sql:{nssdb}", "--empty-password"], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-d", f"sql:{nssdb}", "-n", "ambrel-bench", "-t", "C,,", "-i", ca],
                   check=True, capture_output=True)
    return key, cert, ca, nssdb


def link_address():
    """A loopback address of this run's own, so that runs by several people never meet."""
    pid = os.getpid()
    return f"127.77.{(pid >> 8) & 0xff}.{pid % 253 + 1}"


class Link:
    """The node process of link.mjs and the events it reports, handed to the run in progress."""

    def __init__(self, config):
        self.proc = subprocess.Popen(["node", str(HERE / "link" / "link.mjs"), json.dumps(config)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events = []
        self.lock = threading.Condition()
        self.ready = False
        threading.Thread(target=self.read, daemon=True).start()
        with self.lock:
            if not self.lock.wait_for(lambda: self.ready or self.proc.poll() is not None, 30):
                raise RuntimeError("the link did not start")
        if not self.ready:
            raise RuntimeError("the link did not start (port 53 or 443 taken on its address?)")

    def read(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except json.JSONDecodeError:
                continue
            with self.lock:
                if event["event"] == "ready":
                    self.ready = True
                else:
                    self.events.append(event)
                self.lock.notify_all()

    def take(self):
        with self.lock:
            events, self.events = self.events, []
            return events

    def wait_for(self, predicate, deadline):
        """The first event since the last take() for which `predicate` holds."""
        with self.lock:
            while True:
                for event in self.events:
                    if predicate(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise TimeoutError("no report from the page")
                self.lock.wait(left)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def tree_memory(root):
    pids = process_tree(root)
    return pids, sum(pss_kib(p) for p in pids) / 1024, sum(status_kib(p, "VmHWM") for p in pids) / 1024


# The page's navigation timing, in the order a load takes its steps.
NAVIGATION_STEPS = [
    ("DNS start", "domainLookupStart"), ("DNS end", "domainLookupEnd"), ("connect start", "connectStart"),
    ("TLS start", "secureConnectionStart"), ("connected (TLS done)", "connectEnd"), ("request", "requestStart"),
    ("first byte", "responseStart"), ("document received", "responseEnd"),
    ("DOMContentLoaded", "domContentLoadedEventStart"), ("load event", "loadEventStart"),
]


# What a home keeps that is the desktop's and not the website's (see --morning).
SHADER_CACHE = Path("c") / "mesa_shader_cache"


def prepare_home(program, home, fresh):
    """The program's environment with `home` as its home (made anew when `fresh`, with the
    program's seed of desktop caches when it has one)."""
    if fresh:
        shutil.rmtree(home, ignore_errors=True)
        if program.get("seed") and (program["seed"] / SHADER_CACHE).exists():
            shutil.copytree(program["seed"] / SHADER_CACHE, home / SHADER_CACHE)
    home.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "d"), XDG_CACHE_HOME=str(home / "c"),
               XDG_CONFIG_HOME=str(home / "f"))
    for name in TEST_ONLY_ENVIRONMENT:
        env.pop(name, None)
    env.update(program.get("env", {}))
    if program["kind"] == "chromium" and fresh:
        (home / ".pki").mkdir(exist_ok=True)
        shutil.copytree(program["nssdb"], home / ".pki" / "nssdb")
    return env


def run_once(link, program, home, fresh, trace_library, rtt):
    env = prepare_home(program, home, fresh)
    trace_file = None
    if trace_library and program["kind"] == "webkit":
        trace_file = home.parent / f"trace-{home.name}.txt"
        trace_file.unlink(missing_ok=True)
        env.update(LD_PRELOAD=trace_library, AMBREL_TRACE_FILE=str(trace_file),
                   AMBREL_TRACE_T0=str(time.monotonic_ns()))
    link.take()
    started = monotonic_ms()
    started_epoch = time.time() * 1000
    proc = subprocess.Popen(program["argv"](home), env=env, stdout=program["log"], stderr=program["log"],
                            start_new_session=True)
    pids = [proc.pid]
    try:
        mark = link.wait_for(lambda e: e["event"] == "mark" and e["body"].get("event") == "usable",
                             time.monotonic() + TIMEOUT)
        time.sleep(SETTLE_SECONDS)
        pids, pss, peak = tree_memory(proc.pid)
    finally:
        stop(proc, pids)
    events = link.take()
    body = mark["body"]
    page = lambda ms: body["time_origin"] + ms - started_epoch  # page time -> ms since exec
    result = {"usable": page(body["usable_ms"]), "document's first script": page(body["first_script_ms"]),
              "rows_drawn": body["rows_drawn"], "pss_mib": pss,
              "peak_mib": peak, "processes": len(pids)}
    navigation = body.get("navigation", {})
    for label, key in NAVIGATION_STEPS:
        # Steps a load did not take (a reused connection, no TLS) report 0.
        if navigation.get(key):
            result[label] = page(navigation[key])
    result["protocol"] = navigation.get("nextHopProtocol", "")

    def first(predicate):
        times = [e["t"] - started for e in events if predicate(e)]
        return min(times) if times else None

    result["link: DNS query"] = first(lambda e: e["event"] == "dns-query" and e["name"] == HOST)
    result["link: DNS answered"] = first(lambda e: e["event"] == "dns-answer" and e["name"] == HOST)
    result["link: connection accepted"] = first(lambda e: e["event"] == "connect")
    result["link: TLS done (site)"] = first(lambda e: e["event"] == "tls")
    result["link: document requested"] = first(lambda e: e["event"] == "request" and e["path"] == "/")
    # The engines' navigation timing leaves out a revalidated document's first byte (WebKit
    # reports none for a 304); the site's answer plus the way back serves every program alike.
    if result["link: document requested"] is not None:
        result["link: first byte"] = result["link: document requested"] + rtt / 2
    result["requests"] = [(e["path"], e["status"]) for e in events if e["event"] == "request"
                          and e["path"] != "/__mark"]
    result["other names"] = sorted({e["name"] for e in events if e["event"] == "dns-query" and e["name"] != HOST})
    if trace_file is not None and trace_file.exists():
        for step, when in read_trace(trace_file, proc.pid).items():
            result[f"trace {step}"] = when
    return result


def take_screenshots(args, build, work, link_config, nssdb, log):
    """Each page of the site (the grid, the render check, the demo site) in the shell on the path
    it chooses here, in the shell on the engine's default path (GL hidden from the toolkit, so
    that the decision sees no renderer), and in the bare program with each policy."""
    args.screenshots.mkdir(parents=True, exist_ok=True)
    bench = build / "bench"
    bare = str(bench / "bare-webview")
    variants = [
        {"name": "shell", "kind": "webkit", "log": log, "argv": lambda home: [str(bench / "ambrel-desktop-link")]},
        {"name": "shell-gl-hidden", "kind": "webkit", "log": log, "env": {"GDK_DEBUG": "gl-disable"},
         "argv": lambda home: [str(bench / "ambrel-desktop-link")]},
        {"name": "bare", "kind": "webkit", "log": log, "argv": lambda home: [bare, URL]},
        {"name": "bare-never", "kind": "webkit", "log": log,
         "argv": lambda home: [bare, URL, "--hardware-acceleration-policy", "never"]},
    ]
    pages = {"grid": None, "probe": HERE / "erp" / "probe.html", "demo": HERE.parent / "demo" / "index.html"}
    for page, front in pages.items():
        if args.page and page not in args.page:
            continue
        link = Link(dict(link_config, front=str(front) if front else None))
        for program in variants:
            home = work / "s" / program["name"]
            env = prepare_home(program, home, True)
            link.take()
            proc = subprocess.Popen(program["argv"](home), env=env, stdout=log, stderr=log, start_new_session=True)
            try:
                wanted = {"grid": "usable", "probe": "probe"}.get(page)
                if wanted:
                    mark = link.wait_for(lambda e: e["event"] == "mark" and e["body"].get("event") == wanted,
                                         time.monotonic() + TIMEOUT)
                    if page == "probe":
                        (args.screenshots / f"probe-{program['name']}.json").write_text(
                            json.dumps(mark["body"]["info"], indent=1, ensure_ascii=False))
                    # The engine's default path on a software renderer takes seconds more to put
                    # the page on screen after its scripts ran.
                    time.sleep(args.settle)
                else:
                    # The demo site reports nothing: its document's request, then time to draw.
                    link.wait_for(lambda e: e["event"] == "request" and e["path"] == "/", time.monotonic() + TIMEOUT)
                    time.sleep(args.settle + 2)
                shot = args.screenshots / f"{page}-{program['name']}.png"
                subprocess.run(["import", "-window", "root", str(shot)], check=True)
                print(f"saved {shot}", file=sys.stderr, flush=True)
            except TimeoutError as error:
                print(f"{page} in {program['name']}: {error}", file=sys.stderr, flush=True)
            finally:
                stop(proc, process_tree(proc.pid))
        link.close()


def make_programs(args, build, nssdb, log):
    bench = build / "bench"
    webkit = lambda name, argv, **extra: {"name": name, "kind": "webkit", "argv": argv, "log": log, **extra}
    bare = str(bench / "bare-webview")
    programs = {
        "shell": webkit("shell", lambda home: [str(bench / "ambrel-desktop-link")]),
        "bare": webkit("bare", lambda home: [bare, URL]),
        "bare never": webkit("bare never", lambda home: [bare, URL, "--hardware-acceleration-policy", "never"]),
        "bare no-compositing": webkit("bare no-compositing", lambda home: [bare, URL],
                                      env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
        "bare cpu": webkit("bare cpu", lambda home: [bare, URL], env={"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}),
    }
    if args.chromium:
        programs["chromium"] = {
            "name": "chromium", "kind": "chromium", "nssdb": nssdb, "log": log,
            "argv": lambda home: [args.chromium, f"--app={URL}", f"--user-data-dir={home / 'p'}", "--no-sandbox",
                                  "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--no-first-run", "--no-default-browser-check",
                                  "--password-store=basic"],
        }
    chosen = [n for n in ("shell", "bare", "chromium") if n in programs]
    if args.only:
        chosen = [n for n in chosen if n in args.only]
    for variant in args.with_ or []:
        name, _, path = variant.partition("=")
        if name == "shell before":
            if not path:
                sys.exit("--with 'shell before=PATH' needs the executable's path")
            programs[name] = webkit(name, lambda home, path=path: [path])
        elif name not in programs:
            sys.exit(f"unknown variant {name!r}")
        chosen.append(name)
    return [programs[n] for n in chosen]


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def report(programs, results, args):
    names = [p["name"] for p in programs]
    print(f"\nlink: DNS {args.dns_delay} ms, round trip {args.rtt} ms, {args.down} Mbit/s down, {args.up} Mbit/s up, "
          f"TLS 1.3; {min((len(results[n][m]) for n in names for m in ('cold', 'warm')), default=0)} sets; "
          f"medians, ms since exec")
    if args.morning:
        print("cold: the website's data and cache empty, Mesa's shader cache kept from an earlier start")
    print(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    for mode in ("cold", "warm"):
        steps = []
        for name in names:
            for result in results[name][mode]:
                for step, value in result.items():
                    if isinstance(value, (int, float)) and step not in steps and step not in (
                            "rows_drawn", "pss_mib", "peak_mib", "processes", "run"):
                        steps.append(step)
        medians = {n: {s: median([r.get(s) for r in results[n][mode]]) for s in steps} for n in names}
        order = lambda s: min((m[s] for m in medians.values() if m.get(s) is not None), default=1e9)
        steps = [s for s in steps if (args.trace or not s.startswith("trace "))]
        steps.sort(key=order)
        width = max((len(s) for s in steps), default=10) + 2
        print(f"\n{mode}: timeline")
        print(f"{'step':{width}}" + "".join(f"{n:>20}" for n in names))
        for step in steps:
            print(f"{step:{width}}" + "".join(
                f"{medians[n][step]:>20.1f}" if medians[n].get(step) is not None else f"{'-':>20}" for n in names))

    print("\nexec to first byte (the site's answer plus half the round trip) / DOMContentLoaded / usable (ms, "
          "medians), then against the bare program and Chromium: ratio of medians and (paired) the median of the "
          "ratios within each set")
    references = [r for r in ("bare", "chromium") if r in names]
    for mode in ("cold", "warm"):
        print(f"\n{mode}")
        for name in names:
            rs = results[name][mode]
            figures = " / ".join(f"{median([r.get(k) for r in rs]):7.0f}" if median([r.get(k) for r in rs]) else "      -"
                                 for k in ("link: first byte", "DOMContentLoaded", "usable"))
            line = f"  {name:22}{figures}   memory once usable: Pss {median([r['pss_mib'] for r in rs]) or 0:6.1f} MiB"
            for reference in references:
                if reference == name:
                    continue
                ours = {r["run"]: r["usable"] for r in rs}
                theirs = {r["run"]: r["usable"] for r in results[reference][mode]}
                paired = median([ours[i] / theirs[i] for i in ours if i in theirs])
                ratio = (median(list(ours.values())) or 0) / (median(list(theirs.values())) or 1)
                memory = ((median([r["pss_mib"] for r in rs]) or 0)
                          - (median([r["pss_mib"] for r in results[reference][mode]]) or 0))
                line += f"\n  {'':22}usable vs {reference}: {ratio:.2f}x (paired {paired:.2f}x)" if paired else ""
                if reference == "bare":
                    line += f", memory {memory:+.1f} MiB"
            print(line)
    print("\nrequests of the last set (path status):")
    for name in names:
        for mode in ("cold", "warm"):
            if results[name][mode]:
                last = results[name][mode][-1]
                print(f"  {name} {mode}: " + ", ".join(f"{p} {s}" for p, s in last["requests"])
                      + f"; protocol {last['protocol'] or '-'}, rows drawn {last['rows_drawn']}"
                      + (f"; other names asked: {', '.join(last['other names'])}" if last["other names"] else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path, help="build directory with the bench targets")
    parser.add_argument("--sets", type=int, default=5)
    parser.add_argument("--rtt", type=float, default=50, help="round trip added by the link (ms)")
    parser.add_argument("--down", type=float, default=20, help="bandwidth toward the engines (Mbit/s)")
    parser.add_argument("--up", type=float, default=5, help="bandwidth toward the site (Mbit/s)")
    parser.add_argument("--dns-delay", type=float, default=40, help="time the name server takes to answer (ms)")
    parser.add_argument("--only", action="append", help="run only this program (shell, bare, chromium)")
    parser.add_argument("--with", dest="with_", action="append", help="add a variant (see above)")
    parser.add_argument("--morning", action="store_true",
                        help="cold homes keep Mesa's shader cache of an earlier start (see above)")
    parser.add_argument("--trace", action="store_true", help="add the start-up trace's steps to the timelines")
    parser.add_argument("--json", type=Path, help="also write every run's figures here")
    parser.add_argument("--chromium", default=shutil.which("chromium"), help="Chromium's executable")
    parser.add_argument("--screenshots", type=Path, help="instead of measuring, save screenshots of each page "
                        "on each render path in this folder")
    parser.add_argument("--settle", type=float, default=6, help="seconds from a page's report to its screenshot")
    parser.add_argument("--page", action="append", choices=("grid", "probe", "demo"), help="screenshot only this page")
    args = parser.parse_args()
    enter_private_namespace()

    build = args.build.resolve()
    work = Path(tempfile.mkdtemp(prefix="alk", dir="/tmp"))
    log_path = work / "programs.log"
    results = {}
    try:
        key, cert, ca, nssdb = make_authority(work)
        bundle = work / "ca-bundle.crt"
        bundle.write_bytes(Path("/etc/ssl/certs/ca-certificates.crt").read_bytes() + ca.read_bytes())
        address = link_address()
        resolver = work / "resolv.conf"
        resolver.write_text(f"nameserver {address}\n")
        bind(resolver, "/etc/resolv.conf")
        bind(bundle, "/etc/ssl/certs/ca-certificates.crt")
        grid = HERE / "erp" / "node_modules" / "ag-grid-community" / "dist" / "ag-grid-community.min.js"
        if not grid.exists():
            sys.exit(f"{grid} is missing: run `npm ci` in bench/erp (scripts/bench-link does)")
        link_config = {"address": address, "host": HOST, "key": str(key), "cert": str(cert),
                       "siteDir": str(HERE / "erp"), "gridScript": str(grid), "rttMs": args.rtt,
                       "downMbit": args.down, "upMbit": args.up, "dnsDelayMs": args.dns_delay}
        if args.screenshots:
            with open(log_path, "w") as log:
                take_screenshots(args, build, work, link_config, nssdb, log)
            return
        link = Link(link_config)
        trace = str(build / "bench" / "libstartup-trace.so") if args.trace else None
        with open(log_path, "w") as log:
            programs = make_programs(args, build, nssdb, log)
            results = {p["name"]: {"cold": [], "warm": []} for p in programs}
            for index, program in enumerate(programs):
                program["home"] = work / "h" / str(index)
                print(f"warm-up: {program['name']}", file=sys.stderr, flush=True)
                run_once(link, program, program["home"], True, None, args.rtt)
                if args.morning and (program["home"] / SHADER_CACHE).exists():
                    program["seed"] = work / "seed" / str(index)
                    shutil.copytree(program["home"] / SHADER_CACHE, program["seed"] / SHADER_CACHE)
            try:
                for i in range(args.sets):
                    turn = i % len(programs)
                    for program in programs[turn:] + programs[:turn]:
                        for mode in ("cold", "warm"):
                            print(f"set {i + 1}/{args.sets}: {program['name']} {mode}", file=sys.stderr, flush=True)
                            try:
                                result = run_once(link, program, program["home"], mode == "cold", trace, args.rtt)
                            except TimeoutError as error:
                                print(f"  {error}; see {log_path}", file=sys.stderr, flush=True)
                                continue
                            result["run"] = i
                            results[program["name"]][mode].append(result)
            except KeyboardInterrupt:
                print("interrupted: reporting the sets so far", file=sys.stderr, flush=True)
        link.close()
        if args.json:
            args.json.write_text(json.dumps({"link": vars(args) | {"build": str(build), "json": str(args.json)},
                                             "runs": results}, indent=1, default=str))
        report(programs, results, args)
    finally:
        if os.environ.get("AMBREL_LINK_KEEP"):
            print(f"kept {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
