"""A small W3C WebDriver client for WebKitWebDriver and the real program.

WebKitWebDriver starts the program itself and passes its own environment
on, so GLIDE_AUTOMATION goes into the driver's environment. When automation
is refused or the program dies, the driver waits for the session forever:
every call here has a timeout.

    with WebDriver(binary) as driver:
        session = driver.new_session()
        session.execute("return document.title")
"""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

from procfs import children_of, stat_fields, stop_process


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_alive(pid):
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id

    def _call(self, method, path, body=None, timeout=20.0):
        return self.driver.call(method, "/session/%s%s" % (self.id, path), body, timeout)

    def execute(self, script, *args, timeout=20.0):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)}, timeout)

    def execute_async(self, script, *args, timeout=20.0):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def url(self, timeout=20.0):
        return self._call("GET", "/url", timeout=timeout)

    def navigate(self, url, timeout=30.0):
        return self._call("POST", "/url", {"url": url}, timeout)

    def back(self, timeout=20.0):
        return self._call("POST", "/back", {}, timeout)

    def window_handles(self, timeout=20.0):
        return self._call("GET", "/window/handles", timeout=timeout)

    def wait_until(self, predicate, timeout=60.0, interval=0.1, what="condition"):
        """Polls predicate(self) until it returns a true value, which is returned.
        The bound is generous: a navigation under a busy machine took over 20 s."""
        deadline = time.monotonic() + timeout
        last_error = None
        while time.monotonic() < deadline:
            try:
                value = predicate(self)
                if value:
                    return value
            except WebDriverError as error:
                last_error = error
            time.sleep(interval)
        raise TimeoutError("%s not reached within %.0f s (last error: %s)" % (what, timeout, last_error))

    def delete(self, timeout=20.0):
        return self.driver.call("DELETE", "/session/%s" % self.id, None, timeout)


class WebDriver:
    """Runs WebKitWebDriver on a free port for one program binary."""

    def __init__(self, binary, env=None, automation="true", args=(), stderr=subprocess.DEVNULL):
        self.binary = binary
        self.args = list(args)
        environment = dict(os.environ if env is None else env)
        if automation is None:
            environment.pop("GLIDE_AUTOMATION", None)
        else:
            environment["GLIDE_AUTOMATION"] = automation
        # The port is free when chosen but may be taken before the driver
        # binds it: a driver that exits at once gets another port.
        for _ in range(5):
            self.port = free_port()
            self.base = "http://127.0.0.1:%d" % self.port
            self.process = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=environment,
                                            stdout=subprocess.DEVNULL, stderr=stderr)
            if self._wait_ready():
                return
        raise RuntimeError("WebKitWebDriver exited at once on five free ports")

    def _wait_ready(self, timeout=10.0):
        """True once the driver answers; False when it exited first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                self.call("GET", "/status", timeout=1.0)
                return True
            except (WebDriverError, OSError):
                time.sleep(0.05)
        self.close()
        raise TimeoutError("WebKitWebDriver did not answer on port %d within %.0f s" % (self.port, timeout))

    def call(self, method, path, body=None, timeout=20.0):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        except (urllib.error.URLError, socket.timeout, TimeoutError) as error:
            raise WebDriverError("%s %s: %s" % (method, path, error))
        return payload.get("value")

    def new_session(self, timeout=30.0, page_load_strategy="normal"):
        """page_load_strategy "none" lets commands run while a navigation is
        pending (otherwise they wait for it to complete)."""
        capabilities = {"capabilities": {"alwaysMatch": {
            "pageLoadStrategy": page_load_strategy,
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args}}}}
        value = self.call("POST", "/session", capabilities, timeout)
        return Session(self, value["sessionId"])

    def program_pids(self):
        """The program started by the driver (its direct children)."""
        return children_of(self.process.pid)

    def close(self):
        """Stops the driver and the program it started, if it still runs."""
        programs = self.program_pids() if self.process.poll() is None else []
        stop_process(self.process, [pid for pid in programs if process_alive(pid)])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def fresh_environment(root, xdg_data_home=True):
    """os.environ with the user's directories moved under root (HOME, the XDG
    data, cache and config homes), so every launch starts empty."""
    env = dict(os.environ)
    env["HOME"] = os.path.join(root, "home")
    for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config")):
        env[name] = os.path.join(root, sub)
        os.makedirs(env[name], exist_ok=True)
    os.makedirs(env["HOME"], exist_ok=True)
    if not xdg_data_home:
        del env["XDG_DATA_HOME"]
    env.pop("GLIDE_AUTOMATION", None)
    return env


def xdotool(*args, timeout=15.0):
    """Runs xdotool on the test's display; returns its output."""
    result = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True,
                            timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
    return result.stdout


def program_window(pid, timeout=15.0):
    """The X window id of the visible top-level window of process pid, or
    None when none appears within timeout or the process ends first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        fields = stat_fields(pid)
        if fields is None or fields[0] in ("Z", "X"):
            return None
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                                capture_output=True, text=True, timeout=timeout)
        ids = result.stdout.split()
        for window in ids:
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True,
                                  timeout=timeout).stdout.strip()
            if name:
                return window
        time.sleep(0.1)
    return None
