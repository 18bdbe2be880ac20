"""The main window and the program's lifecycle, on a real X display."""

import os
import re
import subprocess
import tempfile
import time
import unittest

from webdriver import fresh_environment, program_window
from x11 import request_close

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_window")  # hands off to a closed port


def xprop(window, *properties):
    return subprocess.run(["xprop", "-id", str(window)] + list(properties), capture_output=True,
                          text=True, timeout=15).stdout


def inner_size(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          timeout=15).stdout
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    return width, height


class Launch:
    """One run of the program with its own empty home and data directories."""

    def __init__(self, test, **popen):
        self.root = tempfile.TemporaryDirectory()
        test.addCleanup(self.root.cleanup)
        env = fresh_environment(self.root.name)
        env.update(popen.pop("env", {}))
        self.process = subprocess.Popen([BINARY], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, **popen)
        test.addCleanup(self.stop)

    def window(self):
        window = program_window(self.process.pid, timeout=30)
        if window is None:
            raise AssertionError("no window appeared; stderr: %s" % self.stop()[1])
        return window

    def wait(self, timeout=30):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        out, err = self.process.communicate()
        return out, err.decode(errors="replace")


class MainWindow(unittest.TestCase):
    def test_title_size_hints_and_icon(self):
        launch = Launch(self)
        window = launch.window()
        self.assertIn('WM_NAME(STRING) = "Vantaglide"', xprop(window, "WM_NAME"))
        deadline = time.monotonic() + 10
        while inner_size(window) != (1200, 800) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(inner_size(window), (1200, 800))
        hints = xprop(window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 800 by 600", hints)
        self.assertNotIn("maximum size", hints)
        self.assertIn("Icon (32 x 32)", xprop(window, "_NET_WM_ICON"))

    def test_closing_the_window_ends_the_program_with_status_0(self):
        launch = Launch(self)
        request_close(launch.window())
        status, _, err = launch.wait()
        self.assertEqual(status, 0, err)

    def test_two_launches_are_two_programs_with_a_window_each(self):
        first, second = Launch(self), Launch(self)
        self.assertNotEqual(first.window(), second.window())
        self.assertIsNone(first.process.poll())
        self.assertIsNone(second.process.poll())

    def test_starts_with_standard_descriptors_closed(self):
        launch = Launch(self, stdin=subprocess.DEVNULL,
                        preexec_fn=lambda: [os.close(fd) for fd in (0, 1, 2)])
        request_close(launch.window())
        status, _, _ = launch.wait()
        self.assertEqual(status, 0)


class FatalStops(unittest.TestCase):
    def test_without_a_display_gtk_cannot_start(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Failed to initialize gtk backend!", result.stderr)
        self.assertRegex(result.stderr, r"thread 'main' stopped at .*run\.cpp:\d+:\d+:")

    def test_an_insecure_update_endpoint_stops_start_up(self):
        binary = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_insecure_endpoint")
        result = subprocess.run([binary], capture_output=True, text=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("plugins.updater", result.stderr)
        self.assertIn("The configured updater endpoint must use a secure protocol like `https`.",
                      result.stderr)


if __name__ == "__main__":
    unittest.main()
