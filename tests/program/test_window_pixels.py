"""What a person sees in the window: the start page's ring and text, then the
hosted page filling the window, read from the display server's pixels on
X11 (bare, and under a window manager with a compositing manager) and on
Wayland (a headless compositor's screenshot)."""

import glob
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from hosted import HostedApp
from screen import (START_BACKGROUND, capture_window, dark_grey, describe_start_page, near, read_picture,
                    start_page_on_screen, window_geometry)
from webdriver import fresh_environment, program_window, xdotool
from x11 import selection_owner

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_pixels")
HOSTED_PORT = 21040  # compiled into vantaglide_pixels
SCREENS = os.path.join(os.environ["VG_BINARY_DIR"], "screens")

HOSTED_COLOUR = (0xc8, 0x28, 0x8c)
HOSTED_PAGE = """<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Hosted</title>
<style>html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style></head>
<body></body></html>""" % HOSTED_COLOUR

FILLED = 0.98


def wait_for_picture(take, good, describe, name, timeout=30.0, program=None):
    """Takes pictures until good(picture); on a timeout fails with what the
    last picture showed, where it was saved and what the program printed."""
    deadline = time.monotonic() + timeout
    while True:
        shot = take()
        if shot is not None and good(shot):
            return shot
        if time.monotonic() > deadline:
            path = shot.save(os.path.join(SCREENS, name + ".png")) if shot else "(no picture)"
            raise AssertionError("%s: not seen within %.0f s; the screen showed %s; saved to %s%s"
                                 % (name, timeout, describe(shot) if shot else "nothing", path,
                                    "; " + program.output() if program else ""))
        time.sleep(0.25)


def hosted_filled(shot):
    return shot.share(near(HOSTED_COLOUR)) >= FILLED


def describe_hosted(shot):
    return ("%.1f%% of %dx%d pixels in the hosted page's colour (need %.0f%%)"
            % (100 * shot.share(near(HOSTED_COLOUR)), shot.width, shot.height, 100 * FILLED))


class Program:
    """The program with its output read as it comes (a full pipe would stop
    it mid-run), so a failing check can say what it printed."""

    def __init__(self, test, env, drop=()):
        self.root = tempfile.TemporaryDirectory()
        test.addCleanup(self.root.cleanup)
        environment = fresh_environment(self.root.name)
        environment.update(env)
        for name in drop:
            environment.pop(name, None)
        self.process = subprocess.Popen([BINARY], env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        test.addCleanup(self.stop)

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode(errors="replace").rstrip("\n"))

    def output(self):
        """What the program printed so far, its state first."""
        status = self.process.poll()
        state = "running" if status is None else "ended with status %d" % status
        return "program %s; output: %r" % (state, self.lines[-20:])

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self.reader.join(timeout=30)
        self.process.stdout.close()
        return self.output()


def start_background(test, argv, env=None):
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop():
        if process.poll() is None:
            process.terminate()
        process.wait(timeout=15)

    test.addCleanup(stop)
    return process


def wait_until(condition, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %.0f s" % (what, timeout))
        time.sleep(0.1)


class X11Window(unittest.TestCase):
    def views(self, name):
        with HostedApp(port=HOSTED_PORT, pages={"/": HOSTED_PAGE}, delay=120.0) as hosted:
            program = Program(self, {})
            window = program_window(program.process.pid, timeout=30)
            if window is None:
                self.fail("no window appeared; stderr: %s" % program.stop())
            take = lambda: capture_window(window)

            # The hosted answer is held back: the start page stays on screen.
            wait_for_picture(take, start_page_on_screen, describe_start_page, name + "-start-page",
                             program=program)
            hosted.wait_for_request("/", timeout=30)

            hosted.release()
            wait_for_picture(take, hosted_filled, describe_hosted, name + "-hosted", program=program)

            # The page follows the window as it shrinks and as it grows past
            # its first size: every pixel of the window's inside is the page's.
            # At the screen's top left corner (a window manager may keep its
            # frame there), so the larger size fits on the screen.
            xdotool("windowmove", window, "0", "0")
            wait_until(lambda: (lambda x, y, w, h: x <= 10 and y <= 60)(*window_geometry(window)),
                       "the window at the top left corner")
            for width, height in ((900, 700), (1500, 1000)):
                xdotool("windowsize", window, str(width), str(height))
                wait_until(lambda: window_geometry(window)[2:] == (width, height),
                           "resize to %dx%d" % (width, height))
                shot = wait_for_picture(take, hosted_filled, describe_hosted,
                                        "%s-resized-%dx%d" % (name, width, height), program=program)
                self.assertEqual((shot.width, shot.height), (width, height), "the whole window is on screen")

            xdotool("windowunmap", "--sync", window)
            xdotool("windowmap", "--sync", window)
            shot = wait_for_picture(take, hosted_filled, describe_hosted, name + "-shown-again", program=program)
            self.assertEqual((shot.width, shot.height), (1500, 1000))
            self.assertIsNone(program.process.poll(), program.output())

    def test_bare_display(self):
        self.views("x11")

    def test_window_manager_and_compositing_manager(self):
        start_background(self, ["openbox", "--sm-disable"])
        wait_until(lambda: selection_owner("WM_S0"), "openbox manages the screen")
        start_background(self, ["xcompmgr"])
        wait_until(lambda: selection_owner("_NET_WM_CM_S0"), "xcompmgr composites the screen")
        self.views("x11-openbox-xcompmgr")


class Weston:
    """A headless compositor drawing with pixman; screenshots through its screenshooter."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="vg-wayland-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o700)
        self.socket = "vg-weston"
        self.env = {"XDG_RUNTIME_DIR": self.dir, "WAYLAND_DISPLAY": self.socket}
        environment = dict(os.environ, **self.env)
        environment.pop("DISPLAY", None)
        self.process = start_background(test, [
            "weston", "--backend=headless-backend.so", "--use-pixman", "--width=1600",
            "--height=1100", "--socket=" + self.socket, "--idle-time=0", "--debug",
            "--shell=desktop-shell.so"], env=environment)
        wait_until(lambda: os.path.exists(os.path.join(self.dir, self.socket)), "weston's socket")
        self.shots = os.path.join(self.dir, "shots")
        os.mkdir(self.shots)

    def screenshot(self):
        for old in glob.glob(os.path.join(self.shots, "*.png")):
            os.unlink(old)
        environment = dict(os.environ, **self.env)
        environment.pop("DISPLAY", None)
        subprocess.run(["weston-screenshooter"], cwd=self.shots, env=environment, timeout=30,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shots = glob.glob(os.path.join(self.shots, "*.png"))
        return read_picture(shots[0]) if shots else None


class WaylandWindow(unittest.TestCase):
    def test_start_page_hosted_page_and_header_bar(self):
        weston = Weston(self)
        with HostedApp(port=HOSTED_PORT, pages={"/": HOSTED_PAGE}, delay=120.0) as hosted:
            env = dict(weston.env, GDK_BACKEND="wayland")
            program = Program(self, env, drop=("DISPLAY",))

            def start_page_area(screen):
                # The web view's inside is the start page's background.
                box = screen.bounds(near(START_BACKGROUND, 3), min_count=300)
                return screen.crop(box) if box else None

            def take_start():
                screen = weston.screenshot()
                area = start_page_area(screen) if screen else None
                return area if area is not None else screen

            wait_for_picture(take_start, lambda shot: shot.width <= 1200 and start_page_on_screen(shot),
                             describe_start_page, "wayland-start-page", program=program)
            hosted.wait_for_request("/", timeout=30)

            hosted.release()
            # On Wayland the window's 1200x800 include the header bar it draws.
            screen = wait_for_picture(
                weston.screenshot, lambda s: s.count(near(HOSTED_COLOUR)) >= FILLED * 1200 * 700,
                lambda s: "%d pixels of the hosted colour (need %d)"
                % (s.count(near(HOSTED_COLOUR)), FILLED * 1200 * 700), "wayland-hosted", program=program)
            x, y, width, height = screen.bounds(near(HOSTED_COLOUR), min_count=300)
            self.assertEqual(width, 1200, "the hosted page's width on screen")
            self.assertGreaterEqual(screen.share(near(HOSTED_COLOUR), (x, y, width, height)), FILLED)

            # The header bar sits right above the page, its title drawn in it.
            header_height = 800 - height
            self.assertTrue(30 <= header_height <= 60, "a header bar of %d px above the page" % header_height)
            header = (x + width // 2 - 100, y - header_height, 200, header_height)
            title = screen.count(dark_grey(limit=110), header)
            if title < 60:
                path = screen.save(os.path.join(SCREENS, "wayland-header-bar.png"))
                self.fail("%d dark title pixels in the header bar above the page (need 60); saved to %s"
                          % (title, path))


if __name__ == "__main__":
    unittest.main()
