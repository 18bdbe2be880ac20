"""Ports that must stay closed while a test runs: the port is bound, never
listened on, so a connection to it is refused and nothing else can serve
on it in the meantime.

    self.addCleanup(hold_closed(CLOSED_UPDATE_PORT).close)
"""

import errno
import socket

# The update endpoint compiled into the test build (scripts/test.sh): no
# test and no benchmark serves on it.
CLOSED_UPDATE_PORT = 21019


def hold_closed(port):
    """A socket bound to 127.0.0.1:port without listening; fails when
    anything else holds the port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
    except OSError as e:
        s.close()
        if e.errno == errno.EADDRINUSE:
            raise AssertionError("something holds 127.0.0.1:%d, which must stay closed" % port) from None
        raise
    return s
