"""Waiting for something a test expects to happen."""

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
