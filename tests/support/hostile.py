"""Pieces of the tests against hostile pages, servers and machines: the
program variant whose hosted stand-in and release server have ports of
their own, a server that accepts connections and never answers, and the
real program launched with its standard error in a file."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from procfs import children_of
from webdriver import fresh_environment, program_window
from x11 import request_close

BINARY_DIR = os.environ["VG_BINARY_DIR"]
BINARY = os.path.join(BINARY_DIR, "vantaglide_hostile")
HOSTED_PORT = 21210  # compiled into vantaglide_hostile
UPDATE_PORT = 21211  # its release endpoint, https
MANIFEST_PATH = "/updater/linux-x86_64.json"
ALLOC_LIMIT_SHIM = os.path.join(BINARY_DIR, "libvg_alloc_limit.so")
# What a process that crashed, aborted or overflowed its stack leaves on
# standard error.
CRASH_SIGNS = ("Segmentation fault", "Aborted", "terminate called", "core dumped", "stack overflow",
               "SIGSEGV", "SIGABRT", "double free", "corrupted")


class SilentServer:
    """Listens on 127.0.0.1:port (or a unix socket path), accepts every
    connection and never sends a byte."""

    def __init__(self, port=0, unix_path=None, wait=180.0):
        family = socket.AF_UNIX if unix_path else socket.AF_INET
        self._socket = socket.socket(family, socket.SOCK_STREAM)
        if unix_path:
            self._socket.bind(unix_path)
        else:
            self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            deadline = time.monotonic() + wait
            while True:  # a fixed port may still be held by an earlier run
                try:
                    self._socket.bind(("127.0.0.1", port))
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.5)
        self._socket.listen(64)
        self._held = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def _accept(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            with self._lock:
                self._held.append(connection)

    def accepted(self):
        with self._lock:
            return len(self._held)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        try:
            self._socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._socket.close()
        with self._lock:
            for connection in self._held:
                connection.close()
            self._held = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Program:
    """One launch of the real program, with fresh user directories; its
    standard error goes to a file. `prefix` runs it under another command
    (taskset), `env` adds variables, `umask` is set in the child."""

    def __init__(self, binary=BINARY, env=None, prefix=(), umask=None, args=()):
        self._tmp = tempfile.mkdtemp(prefix="vg-hostile-")
        self.root = self._tmp
        self.env = fresh_environment(self.root)
        self.env.update(env or {})
        self.stderr_path = os.path.join(self.root, "stderr.txt")

        def child():
            if umask is not None:
                os.umask(umask)

        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(list(prefix) + [binary] + list(args), env=self.env, cwd=self.root,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                            preexec_fn=child)

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def updater_lines(self):
        return [line for line in self.stderr().splitlines() if line.startswith("updater:")]

    def crash_signs(self):
        return [line for line in self.stderr().splitlines() if any(sign in line for sign in CRASH_SIGNS)]

    def window(self, timeout=30):
        return program_window(self.pid, timeout=timeout)

    def close(self, timeout=30):
        """Closes the window as a window manager's close button does;
        returns the exit status."""
        window = self.window()
        assert window, "the program shows no window"
        request_close(window)
        return self.process.wait(timeout=timeout)

    def kill(self):
        doomed = [self.pid] + children_of(self.pid) if self.process.poll() is None else []
        for pid in doomed:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.process.poll() is None:
            self.process.wait()
        for _ in range(50):  # the engine may still be writing its caches
            try:
                shutil.rmtree(self._tmp)
                break
            except FileNotFoundError:
                break
            except OSError:
                time.sleep(0.1)
