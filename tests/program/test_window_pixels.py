"""What a person sees in the window: the start page's ring and text, then the
hosted page filling the window, read from the display server's pixels on
X11 (bare, and under a window manager with a compositing manager) and on
Wayland (a headless compositor's screenshot)."""

import glob
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from hosted import HostedApp
from screen import capture_window, dark_grey, near, read_picture, window_geometry
from webdriver import fresh_environment, program_window, xdotool
from x11 import selection_owner

BINARY = os.path.join(os.environ["VG_BINARY_DIR"], "vantaglide_pixels")
HOSTED_PORT = 21040  # compiled into vantaglide_pixels
SCREENS = os.path.join(os.environ["VG_BINARY_DIR"], "screens")

BACKGROUND = (0xf5, 0xf5, 0xf5)  # the start page's body
RING_BLUE = (0x34, 0x98, 0xdb)   # the turning quarter of the ring
HOSTED_COLOUR = (0xc8, 0x28, 0x8c)
HOSTED_PAGE = """<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Hosted</title>
<style>html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style></head>
<body></body></html>""" % HOSTED_COLOUR

# The start page centres a 40 px ring above a line of text in the window.
MIN_RING_PIXELS = 40
MIN_TEXT_PIXELS = 80
FILLED = 0.98


def start_page_regions(width, height):
    cx, cy = width // 2, height // 2
    return (cx - 60, cy - 100, 120, 100), (cx - 120, cy, 240, 70)


def describe_start_page(shot):
    ring, text = start_page_regions(shot.width, shot.height)
    return shot.count(near(RING_BLUE, 40), ring), shot.count(dark_grey(), text)


def wait_for_picture(take, good, describe, name, timeout=30.0):
    """Takes pictures until good(picture); on a timeout fails with what the
    last picture showed and where it was saved."""
    deadline = time.monotonic() + timeout
    while True:
        shot = take()
        if shot is not None and good(shot):
            return shot
        if time.monotonic() > deadline:
            path = shot.save(os.path.join(SCREENS, name + ".png")) if shot else "(no picture)"
            raise AssertionError("%s: not seen within %.0f s; the screen showed %s; saved to %s"
                                 % (name, timeout, describe(shot) if shot else "nothing", path))
        time.sleep(0.25)


def start_page_shown(shot):
    ring, text = describe_start_page(shot)
    return ring >= MIN_RING_PIXELS and text >= MIN_TEXT_PIXELS


def describe_start(shot):
    ring, text = describe_start_page(shot)
    return ("%d ring-blue pixels (need %d) and %d dark-grey text pixels (need %d) at the centre of %dx%d"
            % (ring, MIN_RING_PIXELS, text, MIN_TEXT_PIXELS, shot.width, shot.height))


def hosted_filled(shot):
    return shot.share(near(HOSTED_COLOUR)) >= FILLED


def describe_hosted(shot):
    return ("%.1f%% of %dx%d pixels in the hosted page's colour (need %.0f%%)"
            % (100 * shot.share(near(HOSTED_COLOUR)), shot.width, shot.height, 100 * FILLED))


class Program:
    def __init__(self, test, env, drop=()):
        self.root = tempfile.TemporaryDirectory()
        test.addCleanup(self.root.cleanup)
        environment = fresh_environment(self.root.name)
        environment.update(env)
        for name in drop:
            environment.pop(name, None)
        self.process = subprocess.Popen([BINARY], env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        test.addCleanup(self.stop)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        if self.process.stderr.closed:
            return ""
        return self.process.communicate()[1].decode(errors="replace")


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
            wait_for_picture(take, start_page_shown, describe_start, name + "-start-page")
            hosted.wait_for_request("/", timeout=30)

            hosted.release()
            wait_for_picture(take, hosted_filled, describe_hosted, name + "-hosted")

            xdotool("windowsize", window, "900", "700")
            wait_until(lambda: window_geometry(window)[2:] == (900, 700), "resize to 900x700")
            wait_for_picture(take, hosted_filled, describe_hosted, name + "-resized")

            xdotool("windowunmap", "--sync", window)
            xdotool("windowmap", "--sync", window)
            wait_for_picture(take, hosted_filled, describe_hosted, name + "-shown-again")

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
            Program(self, env, drop=("DISPLAY",))

            def start_page_area(screen):
                # The web view's inside is the start page's background.
                box = screen.bounds(near(BACKGROUND, 3), min_count=300)
                return screen.crop(box) if box else None

            def take_start():
                screen = weston.screenshot()
                area = start_page_area(screen) if screen else None
                return area if area is not None else screen

            wait_for_picture(take_start, lambda shot: shot.width <= 1200 and start_page_shown(shot),
                             describe_start, "wayland-start-page")
            hosted.wait_for_request("/", timeout=30)

            hosted.release()
            # On Wayland the window's 1200x800 include the header bar it draws.
            screen = wait_for_picture(
                weston.screenshot, lambda s: s.count(near(HOSTED_COLOUR)) >= FILLED * 1200 * 700,
                lambda s: "%d pixels of the hosted colour (need %d)"
                % (s.count(near(HOSTED_COLOUR)), FILLED * 1200 * 700), "wayland-hosted")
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
