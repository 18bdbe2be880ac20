"""A small HTTP proxy on 127.0.0.1 for tests: CONNECT tunnels (what an
https request through a proxy is) and plain absolute-form requests, each
relayed to its target on 127.0.0.1 only. Every request line is recorded.

    with ConnectProxy() as proxy:
        ... proxy.url  ->  "http://127.0.0.1:<port>"
        proxy.connects("127.0.0.1:21071")  ->  how many tunnels went there
"""

import select
import socket
import socketserver
import threading

from waiting import serve_in_background


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        owner = self.server.owner
        client = self.request
        client.settimeout(30)
        head = b""
        try:
            while b"\r\n\r\n" not in head:
                chunk = client.recv(65536)
                if not chunk:
                    return
                head += chunk
                if len(head) > 1 << 16:
                    return
        except OSError:
            return
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        owner._record(line)
        if len(parts) != 3:
            return
        method, target = parts[0], parts[1]
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            rest = head.split(b"\r\n\r\n", 1)[1]
            greeting = b"HTTP/1.1 200 Connection established\r\n\r\n"
        else:
            # http://host:port/path: the request goes on as origin-form.
            without_scheme = target.split("://", 1)[-1]
            authority, _, path = without_scheme.partition("/")
            host, _, port = authority.rpartition(":")
            first, _, remainder = head.partition(b"\r\n")
            rest = f"{method} /{path} {parts[2]}\r\n".encode() + remainder
            greeting = b""
        if host not in ("127.0.0.1", "localhost") or not port.isdigit():
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            if greeting:
                client.sendall(greeting)
            if rest:
                upstream.sendall(rest)
            self._relay(client, upstream)

    @staticmethod
    def _relay(a, b):
        sockets = [a, b]
        while True:
            readable, _, _ = select.select(sockets, [], [], 30)
            if not readable:
                return
            for source in readable:
                try:
                    data = source.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                (b if source is a else a).sendall(data)


class _Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ConnectProxy:
    def __init__(self):
        self._lock = threading.Lock()
        self.requests = []
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.owner = self
        self.port = self._server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._thread = None

    def _record(self, line):
        with self._lock:
            self.requests.append(line)

    def connects(self, authority):
        """How many tunnels were asked for to authority ("host:port")."""
        with self._lock:
            return sum(1 for line in self.requests if line.startswith(f"CONNECT {authority} "))

    def start(self):
        self._thread = serve_in_background(self._server)
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
