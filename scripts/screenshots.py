#!/usr/bin/env python3
"""Pictures of the real window as the display server shows it: the start
page while the hosted application is held back, then a hosted stand-in page.

    xvfb-run -a -s "-screen 0 1400x1000x24 -noreset" scripts/screenshots.py <build dir> <output dir>

The build directory holds vantaglide_pixels (a test build that hands off to
the stand-in on 127.0.0.1:21040)."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))

from hosted import HostedApp  # noqa: E402
from screen import capture_window, dark_grey, near  # noqa: E402
from webdriver import fresh_environment, program_window  # noqa: E402

HOSTED_PORT = 21040
RING_BLUE = (0x34, 0x98, 0xdb)


def wait_for(take, good, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        shot = take()
        if good(shot):
            return shot
        if time.monotonic() > deadline:
            raise SystemExit("screenshots: %s did not appear within %.0f s" % (what, timeout))
        time.sleep(0.25)


def main(build_dir, out_dir):
    binary = os.path.join(build_dir, "vantaglide_pixels")
    with tempfile.TemporaryDirectory() as root, HostedApp(port=HOSTED_PORT, delay=120.0) as hosted:
        process = subprocess.Popen([binary], env=fresh_environment(root), stderr=subprocess.DEVNULL)
        try:
            window = program_window(process.pid, timeout=30)
            if window is None:
                raise SystemExit("screenshots: the window did not appear")
            take = lambda: capture_window(window)
            # The ring turns: wait for its blue quarter and the text beneath.
            start = wait_for(take, lambda s: s.count(near(RING_BLUE, 40)) > 40 and s.count(dark_grey()) > 80,
                             "the start page")
            print(start.save(os.path.join(out_dir, "start-page.png")))
            hosted.release()
            hosted.wait_for_request("/", timeout=30)
            time.sleep(0.5)
            page = wait_for(take, lambda s: s.count(dark_grey(limit=80)) > 200, "the hosted page")
            print(page.save(os.path.join(out_dir, "hosted-page.png")))
        finally:
            process.kill()
            process.wait()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
