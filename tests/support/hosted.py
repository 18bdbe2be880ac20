"""A stand-in for the hosted application: plain HTTP on 127.0.0.1.

Serves a table of pages, can hold back its answers (to keep the start page
on screen), sets cookies, and records every request with its arrival time
and headers, so a test can tell what the program asked for and when.

    with HostedApp(port=21010, delay=3.0) as hosted:
        ...
        hosted.wait_for_request("/", timeout=10)
"""

import errno
import http.server
import threading
import time

from waiting import serve_in_background

DEFAULT_PAGE = """<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>Hosted</title></head>
<body><h1 id="hosted">Hosted application</h1>
<a id="second" href="/second">second page</a></body></html>
"""


class Request:
    def __init__(self, method, path, headers, at):
        self.method = method
        self.path = path
        self.headers = headers  # dict of header name (lower case) -> value
        self.at = at            # time.monotonic() of arrival

    def cookie(self):
        return self.headers.get("cookie", "")


class HostedApp:
    """pages: path -> HTML text, or (content type, bytes or text).
    delay: seconds before answering a path in `delayed` (default just "/"),
    unless release() ends the wait earlier.
    set_cookies: Set-Cookie header values sent with the answer to "/"."""

    def __init__(self, port=0, pages=None, delay=0.0, delayed=("/",), set_cookies=()):
        self.pages = {"/": DEFAULT_PAGE}
        self.pages.update(pages or {})
        self.delay = delay
        self.delayed = set(delayed)
        self._released = threading.Event()
        self.set_cookies = list(set_cookies)
        self.requests = []
        self._condition = threading.Condition()
        self._server = self._bind(port)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._thread = None

    def _bind(self, port, wait=10.0):
        """A fixed port (compiled into the program) may still be held for a
        moment by the previous test's stand-in: wait briefly, then say who
        waited for what."""
        deadline = time.monotonic() + wait
        while True:
            try:
                return http.server.ThreadingHTTPServer(("127.0.0.1", port), self._handler())
            except OSError as error:
                if error.errno != errno.EADDRINUSE or port == 0:
                    raise
                if time.monotonic() > deadline:
                    raise RuntimeError("the hosted stand-in's port %d is still in use after %.0f s "
                                       "(another test or program holds it)" % (port, wait)) from None
                time.sleep(0.2)

    def _handler(self):
        hosted = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                hosted._record(self.command, self.path, self.headers)
                if path in hosted.delayed and hosted.delay > 0:
                    hosted._released.wait(hosted.delay)
                page = hosted.pages.get(path)
                if page is None:
                    body = b"not found"
                    self.send_response(404)
                    self.send_header("Content-Type", "text/plain")
                else:
                    content_type, body = ("text/html; charset=utf-8", page) if isinstance(page, str) else page
                    body = body.encode() if isinstance(body, str) else body
                    self.send_response(200)
                    self.send_header("Content-Type", content_type)
                    self.send_header("Cache-Control", "no-store")
                    if path == "/":
                        for cookie in hosted.set_cookies:
                            self.send_header("Set-Cookie", cookie)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

        return Handler

    def _record(self, method, path, headers):
        with self._condition:
            self.requests.append(Request(method, path, {k.lower(): v for k, v in headers.items()},
                                         time.monotonic()))
            self._condition.notify_all()

    def requests_for(self, path):
        with self._condition:
            return [r for r in self.requests if r.path.split("?", 1)[0] == path]

    def wait_for_request(self, path, timeout=20.0, count=1):
        """The count-th request for path; raises TimeoutError when it does not come."""
        deadline = time.monotonic() + timeout
        with self._condition:
            while True:
                matching = [r for r in self.requests if r.path.split("?", 1)[0] == path]
                if len(matching) >= count:
                    return matching[count - 1]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError("no request %d for %s within %.0f s" % (count, path, timeout))
                self._condition.wait(remaining)

    def release(self):
        """Answers held-back requests now, and later ones at once."""
        self._released.set()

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
