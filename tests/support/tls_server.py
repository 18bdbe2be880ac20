"""A scripted HTTPS server on 127.0.0.1 for tests.

At start it makes a test CA and a server certificate (for localhost and
127.0.0.1 unless other names are asked for) with the openssl command-line
tool in a temporary directory, listens on 127.0.0.1 (port 0 unless given)
and answers requests from a table of routes. Every request is recorded
(method, target, path, headers in arrival order, negotiated ALPN, time.monotonic() of arrival).

Routes map a path (the query is ignored unless the key holds a "?") to a
response, or to a list of responses served in turn (the last one repeats):

    {
      "status": 200, "reason": "OK",
      "headers": [["Content-Type", "application/json"], ["X-A", "1"], ["X-A", "2"]],
      "body": "text" | "body_base64": "..." | "body_file": "/path" | "json": {...},
      "content_length": null | 123 | "raw text",   # default: the body length
      "chunked": false,
      "delay": 0.5,                # seconds before the head is sent
      "stall_after": 10, "stall_seconds": 5,   # pause mid-body
      "cut_after": 10,             # close the connection after 10 body bytes
      "redirect": "/other",        # shortcut: status 302 (or "status") + Location
      "redirect_chain": 11,        # P -> P?hop=1 -> ... -> P?hop=11, then "then"
      "then": {...}
    }

Unknown paths answer 404. Used as a module (TlsServer) or as a program:

    python3 tls_server.py --config routes.json --port-file F --ca-file F \
        [--log-file F] [--port N] [--cert-names DNS:localhost,IP:127.0.0.1] [--plain]

The program writes the port to --port-file once it listens, copies the CA
certificate to --ca-file, appends one JSON line per request to --log-file
and runs until it receives SIGTERM or SIGINT.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from waiting import serve_in_background

DEFAULT_NAMES = "DNS:localhost,IP:127.0.0.1"


def make_certificates(directory, names=DEFAULT_NAMES):
    """Makes ca.pem, server.pem and server.key in `directory`; returns their paths."""
    ca_key = os.path.join(directory, "ca.key")
    ca_pem = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    pem = os.path.join(directory, "server.pem")
    ext = os.path.join(directory, "server.ext")

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "3",
        "-subj", "/CN=Vantaglide Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=vantaglide test server")
    with open(ext, "w") as f:
        f.write(f"subjectAltName={names}\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "3", "-extfile", ext)
    return ca_pem, pem, key


def _body_of(route):
    if "json" in route:
        return json.dumps(route["json"]).encode()
    if "body_base64" in route:
        return base64.b64decode(route["body_base64"])
    if "body_file" in route:
        with open(route["body_file"], "rb") as f:
            return f.read()
    body = route.get("body", b"")
    return body.encode() if isinstance(body, str) else body


REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
           400: "Bad Request", 403: "Forbidden", 404: "Not Found",
           500: "Internal Server Error", 503: "Service Unavailable"}


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server.owner
        conn = self.request
        conn.settimeout(30)
        alpn = None
        tls_version = None
        if server.context is not None:
            try:
                conn = server.context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                server._record({"handshake_error": str(e)})
                return
            alpn = conn.selected_alpn_protocol()
            tls_version = conn.version()
        try:
            request = self._read_request(conn)
            if request is None:
                return
            method, target, headers = request
            parsed = urllib.parse.urlsplit(target)
            server._record({"method": method, "target": target, "path": parsed.path,
                            "query": parsed.query, "headers": headers,
                            "alpn": alpn, "tls_version": tls_version})
            route = server._route(parsed)
            self._respond(conn, route, parsed)
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    @staticmethod
    def _read_request(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            data += chunk
            if len(data) > 1 << 20:
                return None
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
        lines = head.split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            return None
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name, value.strip()])
        return parts[0], parts[1], headers

    def _respond(self, conn, route, parsed):
        if "redirect_chain" in route:
            hops = int(route["redirect_chain"])
            query = urllib.parse.parse_qs(parsed.query)
            hop = int(query.get("hop", ["0"])[0])
            if hop < hops:
                route = {"status": route.get("status", 302),
                        "headers": [["Location", f"{parsed.path}?hop={hop + 1}"]]}
            else:
                route = route.get("then", {"status": 200, "body": "end of chain"})
        elif "redirect" in route:
            route = dict(route)
            route.setdefault("status", 302)
            route["headers"] = [["Location", route["redirect"]]] + list(route.get("headers", []))

        if route.get("delay"):
            time.sleep(float(route["delay"]))
        status = int(route.get("status", 200))
        reason = route.get("reason", REASONS.get(status, "Unknown"))
        body = _body_of(route)
        headers = [list(h) for h in route.get("headers", [])]
        chunked = bool(route.get("chunked"))
        if chunked:
            headers.append(["Transfer-Encoding", "chunked"])
        elif "content_length" in route:
            if route["content_length"] is not None:
                headers.append(["Content-Length", str(route["content_length"])])
        elif status != 204 and status // 100 != 1 and status != 304:
            headers.append(["Content-Length", str(len(body))])
        headers.append(["Connection", "close"])
        head = f"HTTP/1.1 {status} {reason}\r\n"
        head += "".join(f"{n}: {v}\r\n" for n, v in headers)
        head += "\r\n"
        conn.sendall(head.encode("latin-1"))
        if status == 204:
            return

        stall_after = route.get("stall_after")
        cut_after = route.get("cut_after")
        sent = 0
        limit = len(body) if cut_after is None else min(len(body), int(cut_after))
        step = 4096
        while sent < limit:
            piece_end = min(limit, sent + step)
            if stall_after is not None and sent < int(stall_after) < piece_end:
                piece_end = int(stall_after)
            piece = body[sent:piece_end]
            if chunked:
                conn.sendall(f"{len(piece):x}\r\n".encode() + piece + b"\r\n")
            else:
                conn.sendall(piece)
            sent = piece_end
            if stall_after is not None and sent == int(stall_after):
                time.sleep(float(route.get("stall_seconds", 5)))
        if cut_after is not None:
            # Drop the connection without a TLS close_notify or a final chunk.
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if chunked:
            conn.sendall(b"0\r\n\r\n")


class _ThreadingServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer:
    """An HTTPS server on 127.0.0.1; use as a context manager."""

    def __init__(self, routes=None, port=0, cert_names=DEFAULT_NAMES, tls=True,
                 log_file=None):
        self._lock = threading.Lock()
        self._routes = dict(routes or {})
        self._served = {}
        self.requests = []
        self._log_file = log_file
        self._dir = tempfile.mkdtemp(prefix="vg-tls-server-")
        self.context = None
        self.ca_file = None
        if tls:
            self.ca_file, cert, key = make_certificates(self._dir, cert_names)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.minimum_version = ssl.TLSVersion.TLSv1_2
            context.load_cert_chain(cert, key)
            # Offer h2 as well: a client that asked for it would get it.
            context.set_alpn_protocols(["h2", "http/1.1"])
            self.context = context
        self._server = _ThreadingServer(("127.0.0.1", port), _Handler)
        self._server.owner = self
        self.port = self._server.server_address[1]
        self._thread = None

    def start(self):
        self._thread = serve_in_background(self._server)
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def url(self, path="/", host="127.0.0.1"):
        scheme = "https" if self.context is not None else "http"
        return f"{scheme}://{host}:{self.port}{path}"

    def set_routes(self, routes):
        with self._lock:
            self._routes = dict(routes)
            self._served = {}

    def _route(self, parsed):
        with self._lock:
            key = parsed.path + ("?" + parsed.query if parsed.query else "")
            route = self._routes.get(key, self._routes.get(parsed.path))
            if route is None:
                return {"status": 404, "body": ""}
            if isinstance(route, list):
                index = self._served.get(parsed.path, 0)
                self._served[parsed.path] = index + 1
                return route[min(index, len(route) - 1)]
            return route

    def _record(self, entry):
        entry["at"] = time.monotonic()  # the arrival, on the clock every process shares
        with self._lock:
            self.requests.append(entry)
            if self._log_file:
                with open(self._log_file, "a") as f:
                    f.write(json.dumps(entry) + "\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", help="JSON file with {\"routes\": {...}}")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--ca-file")
    parser.add_argument("--log-file")
    parser.add_argument("--cert-names", default=DEFAULT_NAMES)
    parser.add_argument("--plain", action="store_true", help="plain HTTP, no TLS")
    args = parser.parse_args(argv)

    routes = {}
    if args.config:
        with open(args.config) as f:
            routes = json.load(f).get("routes", {})
    server = TlsServer(routes, port=args.port, cert_names=args.cert_names,
                       tls=not args.plain, log_file=args.log_file)
    if args.ca_file and server.ca_file:
        shutil.copyfile(server.ca_file, args.ca_file)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    server.start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.port))
    os.replace(tmp, args.port_file)
    while not stop.wait(0.5):
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
