#!/usr/bin/env python3
"""The smoke test's https pieces on this machine: make-certificate.sh's certificate as macOS's
rules for a TLS server ask it, and tls_proxy.py serving a plain loopback server's pages over TLS
with it, by name and by address, trusted only through the throw-away authority.

    tls_smoke_test.py SMOKE_DIR"""
import datetime
import http.server
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import urllib.request

smoke = os.path.abspath(sys.argv[1])
problems = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    return subprocess.run(["openssl", *args], capture_output=True, text=True, check=True).stdout


with tempfile.TemporaryDirectory() as temp:
    certs = os.path.join(temp, "certs")
    subprocess.run(["bash", os.path.join(smoke, "make-certificate.sh"), certs], check=True, capture_output=True)
    server_pem = os.path.join(certs, "server.pem")
    text = openssl("x509", "-in", server_pem, "-noout", "-text")
    for wanted in ("DNS:localhost", "IP Address:127.0.0.1", "TLS Web Server Authentication",
                   "sha256WithRSAEncryption", "Public-Key: (2048 bit)", "CA:FALSE"):
        if wanted not in text:
            problems.append(f"the server certificate lacks {wanted!r}")
    dates = dict(line.split("=", 1) for line in openssl("x509", "-in", server_pem, "-noout", "-dates").split("\n")
                 if "=" in line)
    form = "%b %d %H:%M:%S %Y %Z"
    days = (datetime.datetime.strptime(" ".join(dates["notAfter"].split()), form) -
            datetime.datetime.strptime(" ".join(dates["notBefore"].split()), form)).days
    if not 0 < days <= 825:
        problems.append(f"the server certificate is valid for {days} days; macOS refuses more than 825")
    if os.path.exists(os.path.join(certs, "ca.key")):
        problems.append("the authority's key was left behind: anyone could sign with a trusted authority")

    site = os.path.join(temp, "site")
    os.makedirs(os.path.join(site, "smoke"))
    with open(os.path.join(site, "smoke", "index.html"), "w") as f:
        f.write("<p>smoke</p>" * 5000)  # larger than one TLS record
    plain_port, tls_port = free_port(), free_port()

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args):
            super().__init__(*args, directory=site)

        def log_message(self, *args):
            pass

    handler = Quiet
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", plain_port), handler)
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    proxy = subprocess.Popen([sys.executable, os.path.join(smoke, "tls_proxy.py"), "--port", str(tls_port),
                              "--to", str(plain_port), "--certificate", server_pem,
                              "--key", os.path.join(certs, "server.key")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = proxy.stdout.readline()
        if line.strip() != f"serving https on 127.0.0.1:{tls_port}":
            problems.append(f"tls_proxy.py said {line!r} on start")
        trusted = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
        for host in ("localhost", "127.0.0.1"):
            try:
                with urllib.request.urlopen(f"https://{host}:{tls_port}/smoke/", context=trusted, timeout=10) as r:
                    body = r.read().decode()
                if body != "<p>smoke</p>" * 5000:
                    problems.append(f"https://{host}: the page came back changed ({len(body)} characters)")
            except Exception as error:  # noqa: BLE001 - any failure is the finding
                problems.append(f"https://{host}: {error}")
        try:
            urllib.request.urlopen(f"https://localhost:{tls_port}/smoke/", context=ssl.create_default_context(),
                                   timeout=10)
            problems.append("the certificate was accepted without its authority being trusted")
        except urllib.error.URLError as error:
            if "CERTIFICATE_VERIFY_FAILED" not in str(error):
                problems.append(f"without the authority: {error}, expected a verification failure")
    finally:
        proxy.kill()
        proxy.wait()
        plain.shutdown()

for problem in problems:
    print("FAILED  " + problem)
if not problems:
    print("ok      certificate as macOS asks it; pages served over TLS by name and address, through the authority only")
sys.exit(1 if problems else 0)
