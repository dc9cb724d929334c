"""Serving the benchmark pages: one loopback server whose handler records what each program's
page reports (DOMContentLoaded, idle, round-trip figures) in the session of the program's start,
and holds the page's round trips back until the driver has sampled the idle process tree."""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from sampling import tree_cpu_seconds

HERE = Path(__file__).resolve().parent
PAGE = (HERE / "site" / "index.html").read_bytes()
DOCUMENT = (HERE / "site" / "document.html").read_bytes()
TIMEOUT = 180.0
VERBOSE = False  # print every report as it arrives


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
