"""The AppImage on another distribution: a minimal Debian 13 root with no GTK
and no WebKit, the AppImage started by a normal user from another
directory with a scrubbed environment, under Xvfb. What the window shows
is read from the display server.

Runs as root (it unpacks the root and enters it with chroot). The root is
made with debootstrap on the first run and cached as a tarball."""
import glob
import os
import unittest

from appimage_build import HOSTED_PORT, build_appimage
from appimage_world import root_with_appimage, work_directory
from hosted import HostedApp
from package_contents import package_kind
from screen import capture_window, near
from screen import start_page_on_screen as start_page_shown
from waiting import wait_for
from webdriver import program_window
from x11 import request_close

VERSION = "1.0.18"
INSIDE = f"/home/user/Applications/Vantaglide-{VERSION}-x86_64.AppImage"
WORK_DIR = "/home/user/Documents"

HOSTED_COLOUR = (0x2a, 0x9d, 0x5c)
HOSTED_PAGE = ("<!DOCTYPE html><html><head><meta charset='UTF-8'><title>Hosted</title><style>"
               "html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style></head>"
               "<body></body></html>" % HOSTED_COLOUR)


def start_page_on_screen(window):
    """The ring above the text, in the text's own grey, at the middle of the window."""
    return start_page_shown(capture_window(window))


def hosted_page_on_screen(window):
    return capture_window(window).share(near(HOSTED_COLOUR)) >= 0.98


class AppImageOnDebianTest(unittest.TestCase):
    def setUp(self):
        self.work, self.log = work_directory(self, "appimage-debian")
        self.root = root_with_appimage(self, self.work, self.log, build_appimage(VERSION, self.log), INSIDE,
                                       WORK_DIR)
        self.env = self.root.user_environment()

    def test_the_host_has_no_toolkit_and_no_web_engine(self):
        libraries = self.root.path("usr/lib/x86_64-linux-gnu")
        self.assertTrue(glob.glob(os.path.join(libraries, "libc.so.6")))
        for name in ("libgtk-3.so*", "libgdk-3.so*", "libwebkit2gtk-4.1.so*", "libsoup-3.0.so*"):
            self.assertEqual(glob.glob(os.path.join(libraries, name)), [], name)

    def test_shows_the_start_page_then_the_hosted_page_and_leaves_no_mount(self):
        hosted = HostedApp(port=HOSTED_PORT, pages={"/": HOSTED_PAGE}, delay=300)
        hosted.start()
        self.addCleanup(hosted.stop)
        output_path = os.path.join(self.work, "program.log")
        with open(output_path, "w") as output:
            process = self.root.start([INSIDE], WORK_DIR, self.env, output)

        def context():
            with open(output_path) as f:
                return f.read()[-3000:]

        window = program_window(process.pid, timeout=120)
        self.assertTrue(window, f"no window\n{context()}")
        wait_for(lambda: start_page_on_screen(window), 120, "the start page on screen", interval=0.25)

        # Served from a FUSE mount of the image, started from the user's directory.
        mounts = self.root.mounts_seen_by(process.pid)
        self.assertEqual(len(mounts), 1, mounts)
        self.assertRegex(mounts[0], r"^/tmp/\.mount_Vantaglide-\w{6}$")
        with open(f"/proc/{process.pid}/environ", "rb") as f:
            environ = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        self.assertEqual(environ[b"APPIMAGE"], INSIDE.encode())
        self.assertEqual(environ[b"OWD"], WORK_DIR.encode())
        self.assertEqual(environ[b"APPDIR"], mounts[0].encode())

        hosted.release()
        wait_for(lambda: hosted_page_on_screen(window), 120, "the hosted page filling the window",
                 interval=0.25)
        self.assertEqual(len(hosted.requests_for("/")), 1)
        # This root has no bubblewrap: the pages run unconfined, and the
        # program says why once.
        self.assertEqual(context().count("vantaglide: web pages run without a sandbox: "), 1, context())
        self.assertIn("vantaglide: web pages run without a sandbox: bubblewrap is not installed "
                      "(/usr/bin/bwrap is missing)\n", context())

        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, context())
        # The mount's server ends once nothing uses the image any more.
        wait_for(lambda: not self.root.processes(), 30,
                   lambda: f"every process in the root ending: {self.root.describe_processes()}")
        self.assertEqual(os.listdir(self.root.path("tmp")), [".X11-unix"])

    def test_appimage_extract_writes_the_appdir_into_the_working_directory(self):
        status, output = self.root.run([INSIDE, "--appimage-extract"], WORK_DIR, self.env, timeout=600)
        self.assertEqual(status, 0, output)
        appdir = self.root.path(WORK_DIR, "squashfs-root")
        self.assertEqual(os.stat(appdir).st_uid, 1000)
        self.assertTrue(os.access(os.path.join(appdir, "AppRun"), os.X_OK))
        self.assertEqual(os.readlink(os.path.join(appdir, ".DirIcon")), "ai.vantaglide.desktop.png")
        self.assertTrue(os.path.isfile(os.path.join(appdir, "ai.vantaglide.desktop.desktop")))
        with open(os.path.join(appdir, "usr", "bin", "vantaglide"), "rb") as f:
            self.assertEqual(package_kind(f.read()), "APP")
        for helper in ("WebKitWebProcess", "WebKitNetworkProcess"):
            self.assertTrue(os.access(os.path.join(appdir, "usr/lib/webkit2gtk-4.1", helper), os.X_OK))


if __name__ == "__main__":
    unittest.main()
