#!/usr/bin/env python3
"""Puts TLS in front of the smoke test's loopback server, so that the smoke page can be loaded over
https as the hosted application is.

    tls_proxy.py --port PORT --to PORT --certificate FILE --key FILE

Listens on 127.0.0.1:PORT, takes each connection's TLS (1.2 or later) with the certificate and
key, and passes the bytes both ways to 127.0.0.1:<--to>, the plain server, which sees and logs the
requests as usual. Prints "serving https on 127.0.0.1:PORT" once it listens; runs until killed."""
import argparse
import socket
import ssl
import sys
import threading


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        # The other direction may still carry an answer; end only this one.
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve_connection(context, client, backend_port):
    try:
        secure = context.wrap_socket(client, server_side=True)
    except (ssl.SSLError, OSError) as error:
        print(f"tls_proxy: handshake failed: {error}", file=sys.stderr, flush=True)
        client.close()
        return
    try:
        backend = socket.create_connection(("127.0.0.1", backend_port), timeout=30)
        backend.settimeout(None)
    except OSError as error:
        print(f"tls_proxy: the plain server does not answer: {error}", file=sys.stderr, flush=True)
        secure.close()
        return
    back = threading.Thread(target=pump, args=(backend, secure), daemon=True)
    back.start()
    pump(secure, backend)
    back.join()
    secure.close()
    backend.close()


def main(argv):
    parser = argparse.ArgumentParser(description="TLS in front of the loopback server")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args(argv)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.certificate, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print(f"serving https on 127.0.0.1:{args.port}", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(context, client, args.to), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
