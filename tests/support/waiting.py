"""Waiting for something a test expects to happen."""

import threading
import time


def wait_for(predicate, timeout, what, interval=0.05):
    """The first true value of predicate() within timeout seconds. When none
    comes, fails the test naming what it waited for (what may be a function
    that describes, at that moment, what was seen instead)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what() if callable(what) else what}")
        time.sleep(interval)


def serve_in_background(server):
    """Runs a socketserver's loop on a daemon thread and returns the thread.
    The loop looks for a stop every 0.05 s: shutdown() waits for that look."""
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    return thread
