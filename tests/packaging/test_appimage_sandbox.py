"""The AppImage on a Debian 13 root that has bubblewrap and xdg-dbus-proxy,
entered as a booted system's root (not a chroot, inside which the kernel
refuses user namespaces), started by a normal user: the bundled web engine
runs its web process confined, from the image's own mount, and the hosted
page fills the window as the user sees it.

Runs as root (it unpacks the root and enters it). The root is made with
debootstrap on the first run and cached as a tarball."""
import os
import shutil
import tempfile
import unittest

from appimage_build import HOSTED_PORT, build_appimage
from debian_root import SANDBOX_PACKAGES, DebianRoot
from hosted import HostedApp
from screen import capture_window, near
from waiting import wait_for
from webdriver import program_window
from x11 import request_close

VERSION = "1.0.18"
INSIDE = f"/home/user/Applications/Vantaglide-{VERSION}-x86_64.AppImage"
WORK_DIR = "/home/user/Documents"
SECRET = "/home/user/Documents/notes.txt"
LINE = "vantaglide: web pages run without a sandbox: "

HOSTED_COLOUR = (0x2a, 0x5c, 0x9d)
HOSTED_PAGE = ("<!DOCTYPE html><html><head><meta charset='UTF-8'><title>Hosted</title><style>"
               "html, body { margin: 0; height: 100%%; background: rgb(%d, %d, %d); }</style></head>"
               "<body></body></html>" % HOSTED_COLOUR)


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class AppImageSandboxTest(unittest.TestCase):
    def setUp(self):
        self.assertEqual(os.geteuid(), 0, "the test unpacks a Debian root and enters it")
        self.work = tempfile.mkdtemp(prefix="vg-appimage-sandbox-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.log = os.path.join(self.work, "build.log")
        appimage = build_appimage(VERSION, self.log)
        self.root = DebianRoot(self.work, self.log, extra_packages=SANDBOX_PACKAGES, own_root=True)
        self.addCleanup(self.root.stop_all)
        self.root.install_appimage(appimage, INSIDE, WORK_DIR)
        with open(self.root.path(SECRET), "w") as f:
            f.write("the user's own words\n")
        os.chown(self.root.path(SECRET), 1000, 1000)
        self.env = self.root.user_environment()

    def test_the_web_process_runs_confined_and_the_hosted_page_shows(self):
        hosted = HostedApp(port=HOSTED_PORT, pages={"/": HOSTED_PAGE})
        hosted.start()
        self.addCleanup(hosted.stop)
        output_path = os.path.join(self.work, "program.log")
        with open(output_path, "w") as output:
            process = self.root.start([INSIDE], WORK_DIR, self.env, output)

        def said():
            with open(output_path) as f:
                return f.read()[-3000:]

        window = program_window(process.pid, timeout=120)
        self.assertTrue(window, f"no window\n{said()}")
        wait_for(lambda: capture_window(window).share(near(HOSTED_COLOUR)) >= 0.98, 120,
                 lambda: f"the hosted page filling the window; the program said:\n{said()}", interval=0.25)

        pages = [pid for pid in self.root.processes() if comm(pid) == "WebKitWebProces"]
        self.assertTrue(pages, self.root.describe_processes())
        own = os.readlink(f"/proc/{process.pid}/ns/mnt")
        for page in pages:
            self.assertEqual(os.stat(f"/proc/{page}").st_uid, 1000)
            self.assertNotEqual(os.readlink(f"/proc/{page}/ns/mnt"), own,
                                "the web process shares the program's mount namespace")
            # It started from the image's mount, which it sees; the user's
            # files it does not.
            with open(f"/proc/{page}/cmdline", "rb") as f:
                self.assertIn(b"lib/webkit2gtk-4.1/WebKitWebProcess", f.read())
            self.assertFalse(os.path.exists(f"/proc/{page}/root{SECRET}"), "the web process sees the user's file")
            self.assertFalse(os.path.exists(f"/proc/{page}/root/home/user/Applications"))
        self.assertNotIn(LINE, said())

        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, said())
        wait_for(lambda: not self.root.processes(), 30,
                 lambda: f"every process in the root ending: {self.root.describe_processes()}")


if __name__ == "__main__":
    unittest.main()
