#!/usr/bin/env python3
"""The local HTTPS server of download tests (updates, voice model).

It makes its own test CA and a server certificate for 127.0.0.1 at start, writes the CA to
--ca-out, and serves the files below --root (manifests, block maps, assets, models), answering
"Range: bytes=a-b" with an exact 206. "/_redirect/<n>/<path>" redirects n times, then to <path>.
Faults are switched at run time:

  GET /_fault?name=NAME&on=TARGET   sets one fault (TARGET: range, blockmap, asset, manifest)
  GET /_fault                       clears it
  GET /_log                         the requests so far as JSON lines, then clears them

Faults: range-as-200, content-range-wrong, content-range-star, gzip, identity-capital,
one-short, one-long, oversized-length, five-redirects, redirect-http, status-404, status-500,
stall, slow, no-length. "one-short" and "stall" also apply to whole files: one-short sends one
byte less than it announces, stall sends the first half of the body and then nothing for 30 s.
"slow" (ranges only) pauses half a second halfway through each range's body.

The first line on standard output is "PORT <n>".
"""
import argparse
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

STATE = {"fault": None, "on": None, "log": [], "lock": threading.Lock()}


def make_certificates(folder, ca_out):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=Kelvanto update test CA", "-keyout", ca_key, "-out", ca_crt)
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-extfile", ext, "-out", crt)
    with open(ca_crt, "rb") as src, open(ca_out + ".tmp", "wb") as dst:
        dst.write(src.read())
    os.replace(ca_out + ".tmp", ca_out)
    return crt, key


def target_of(path, has_range):
    if path.endswith("latest.json"):
        return "manifest"
    if path.endswith(".blockmap.json"):
        return "blockmap"
    return "range" if has_range else "asset"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Head and body go out as separate writes; on a kept-alive connection Nagle's algorithm
        # would hold the body back for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, status, headers, body=b""):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if body:
            self.wfile.write(body)

    def stall(self, status, headers, body):
        # Half the body, then silence until the client gives up.
        self.send(status, headers, body[:len(body) // 2])
        self.wfile.flush()
        time.sleep(30)
        self.close_connection = True

    def slow(self, status, headers, body):
        # Half the body, a pause a person would see, then the rest.
        self.send(status, headers, body[:len(body) // 2])
        self.wfile.flush()
        time.sleep(0.5)
        self.wfile.write(body[len(body) // 2:])

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/_fault":
            q = parse_qs(url.query)
            with STATE["lock"]:
                STATE["fault"] = q.get("name", [None])[0]
                STATE["on"] = q.get("on", [None])[0]
            return self.send(204, [("Content-Length", "0")])
        if url.path == "/_log":
            with STATE["lock"]:
                body = "".join(json.dumps(e) + "\n" for e in STATE["log"]).encode()
                STATE["log"] = []
            return self.send(200, [("Content-Length", str(len(body)))], body)
        if url.path.startswith("/_redirect/"):
            # /_redirect/<n>/<path>: n more hops before the file itself.
            _, _, n, rest = url.path.split("/", 3)
            n = int(n)
            location = "/" + rest if n <= 1 else "/_redirect/%d/%s" % (n - 1, rest)
            return self.send(302, [("Location", location), ("Content-Length", "0")])

        rng = self.headers.get("Range")
        target = target_of(url.path, rng is not None)
        with STATE["lock"]:
            fault = STATE["fault"] if STATE["on"] == target else None
            entry = {"path": url.path, "range": rng, "target": target, "bytes": 0}
            STATE["log"].append(entry)

        if fault == "five-redirects":
            return self.send(302, [("Location", "/_redirect/5" + url.path), ("Content-Length", "0")])
        if fault == "redirect-http":
            return self.send(302, [("Location", "http://127.0.0.1:%d%s" % (self.server.server_port, url.path)),
                                   ("Content-Length", "0")])
        if fault in ("status-404", "status-500"):
            code = int(fault[-3:])
            return self.send(code, [("Content-Length", "0")])

        local = os.path.normpath(os.path.join(self.root, url.path.lstrip("/")))
        if not local.startswith(os.path.abspath(self.root) + os.sep) or not os.path.isfile(local):
            return self.send(404, [("Content-Length", "0")])
        size = os.path.getsize(local)

        headers = []
        if fault == "gzip":
            headers.append(("Content-Encoding", "gzip"))
        if fault == "identity-capital":
            headers.append(("Content-Encoding", "Identity"))

        if rng and fault != "range-as-200":
            a, b = rng[len("bytes="):].split("-")
            a, b = int(a), int(b)
            # Only the range is read, as a real server does: a large asset is never read whole.
            with open(local, "rb") as f:
                f.seek(a)
                body = f.read(b + 2 - a)
            longer = body if b + 2 <= size else body + b"\0"
            body = body[:b + 1 - a]
            total = str(size)
            if fault == "content-range-star":
                total = "*"
            if fault == "content-range-wrong":
                total = str(size + 1)
            if fault == "one-short":
                body = body[:-1]
            if fault == "one-long":
                body = longer
            headers += [("Content-Range", "bytes %d-%d/%s" % (a, b, total)), ("Content-Length", str(len(body)))]
            entry["bytes"] = len(body)
            if fault == "stall":
                return self.stall(206, headers, body)
            if fault == "slow":
                return self.slow(206, headers, body)
            return self.send(206, headers, body)

        with open(local, "rb") as f:
            data = f.read()
        entry["bytes"] = size
        if fault == "stall":
            return self.stall(200, headers + [("Content-Length", str(size))], data)
        if fault == "one-short":
            self.send(200, headers + [("Content-Length", str(size))], data[:-1])
            self.close_connection = True
            return
        if fault == "oversized-length":
            headers.append(("Content-Length", str(size + 4194305)))
            self.send(200, headers)
            self.wfile.write(data)
            self.close_connection = True
            return
        if fault == "no-length":
            headers.append(("Connection", "close"))
            self.send(200, headers)
            self.wfile.write(data)
            self.close_connection = True
            return
        headers.append(("Content-Length", str(size)))
        return self.send(200, headers, data)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up on purpose (refused heads, time-outs) are part of the tests.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--ca-out", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    Handler.root = os.path.abspath(args.root)
    # The keys are read into the context before serving: the tests end the server with a signal,
    # which skips any clean-up, and nothing is left on disk then.
    with tempfile.TemporaryDirectory() as folder:
        crt, key = make_certificates(folder, args.ca_out)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(crt, key)
    server = Server(("127.0.0.1", args.port), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
