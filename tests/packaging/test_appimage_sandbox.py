"""The AppImage on a Debian 13 root that has bubblewrap and xdg-dbus-proxy,
entered as a booted system's root (not a chroot, inside which the kernel
refuses user namespaces), started by a normal user. Its bundled web engine
confines the web process as the installed program's does: through the
bundle's own bwrap, which runs the host's with the host's libraries. The
hosted page fills the window as the user sees it, drawn by a web process
that sees none of the user's files and cannot change the images the
runtime keeps unpacked in the user's cache (which later starts run
unconfined).

Runs as root (it unpacks the root and enters it). The root is made with
debootstrap on the first run and cached as a tarball."""
import errno
import os
import unittest

from appimage_build import HOSTED_PORT, build_appimage
from appimage_world import root_with_appimage, work_directory
from debian_root import SANDBOX_PACKAGES
from hosted import HostedApp
from procfs import web_processes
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


class AppImageSandboxTest(unittest.TestCase):
    def setUp(self):
        self.work, self.log = work_directory(self, "appimage-sandbox")
        self.root = root_with_appimage(self, self.work, self.log, build_appimage(VERSION, self.log), INSIDE,
                                       WORK_DIR, extra_packages=SANDBOX_PACKAGES, own_root=True)
        self.env = self.root.user_environment()

    def test_the_web_process_is_confined_and_the_hosted_page_shows(self):
        hosted = HostedApp(port=HOSTED_PORT, pages={"/": HOSTED_PAGE})
        hosted.start()
        self.addCleanup(hosted.stop)
        home = self.root.HOME
        notes = os.path.join(self.work, "notes.txt")
        with open(notes, "w") as f:
            f.write("secret\n")
        secret = self.root.put(notes, home + "/notes.txt")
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

        pages = web_processes(process.pid)
        self.assertTrue(pages, self.root.describe_processes())
        own = os.readlink(f"/proc/{process.pid}/ns/mnt")
        unpacked = home + "/.cache/vantaglide/unpacked"
        for page in pages:
            self.assertEqual(os.stat(f"/proc/{page}").st_uid, 1000)
            self.assertNotEqual(os.readlink(f"/proc/{page}/ns/mnt"), own, "the web process is not confined")
            seen = f"/proc/{page}/root"
            self.assertTrue(os.path.exists(seen + "/usr/lib"), "the web process sees no libraries")
            self.assertFalse(os.path.exists(seen + home + "/notes.txt"), "the web process reaches ~/notes.txt")
            # The engine lets it write the user's cache, but not the images
            # kept unpacked there.
            with open(seen + home + "/.cache/written-by-the-page", "w"):
                pass
            with self.assertRaises(OSError) as refused:
                open(seen + unpacked + "/written-by-the-page", "w").close()
            self.assertEqual(refused.exception.errno, errno.EROFS)
        self.assertTrue(os.path.exists(secret))
        self.assertNotIn(LINE, said())

        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, said())
        wait_for(lambda: not self.root.processes(), 30,
                 lambda: f"every process in the root ending: {self.root.describe_processes()}")


if __name__ == "__main__":
    unittest.main()
