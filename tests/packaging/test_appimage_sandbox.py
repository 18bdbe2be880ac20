"""The AppImage on a Debian 13 root that has bubblewrap and xdg-dbus-proxy,
entered as a booted system's root (not a chroot, inside which the kernel
refuses user namespaces), started by a normal user, where a sandbox could
be made. The bundled web engine finds its helpers by a path relative to the
bundle, for which bwrap cannot make the mount point the engine asks for:
confined, its web process would not start and the program would end. So
the program runs its pages unconfined there, says so in one line, and the
hosted page fills the window as the user sees it.

Runs as root (it unpacks the root and enters it). The root is made with
debootstrap on the first run and cached as a tarball."""
import os
import unittest

from appimage_build import HOSTED_PORT, build_appimage
from appimage_world import root_with_appimage, work_directory
from debian_root import SANDBOX_PACKAGES
from hosted import HostedApp
from screen import capture_window, near
from waiting import wait_for
from webdriver import program_window
from x11 import request_close

VERSION = "1.0.18"
INSIDE = f"/home/user/Applications/Vantaglide-{VERSION}-x86_64.AppImage"
WORK_DIR = "/home/user/Documents"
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
        self.work, self.log = work_directory(self, "appimage-sandbox")
        self.root = root_with_appimage(self, self.work, self.log, build_appimage(VERSION, self.log), INSIDE,
                                       WORK_DIR, extra_packages=SANDBOX_PACKAGES, own_root=True)
        self.env = self.root.user_environment()

    def test_the_hosted_page_shows_unconfined_and_one_line_says_why(self):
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
            self.assertEqual(os.readlink(f"/proc/{page}/ns/mnt"), own)
        # The sandbox itself would have worked here: bwrap makes one.
        status, output = self.root.run(["/usr/bin/bwrap", "--unshare-pid", "--ro-bind", "/", "/", "true"],
                                       WORK_DIR, self.env)
        self.assertEqual(status, 0, output)
        self.assertEqual(said().count(LINE), 1, said())
        self.assertIn(LINE + "the web engine of an AppImage cannot start its web process inside bubblewrap\n",
                      said())

        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, said())
        wait_for(lambda: not self.root.processes(), 30,
                 lambda: f"every process in the root ending: {self.root.describe_processes()}")


if __name__ == "__main__":
    unittest.main()
