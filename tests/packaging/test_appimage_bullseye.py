"""The AppImage on a host whose C library is older than the build machine's:
a minimal Debian 11 (bullseye, glibc 2.31) root with only what the AppImage
asks of its host, the AppImage started by a normal user under Xvfb. The
program and the engine's helpers run through the bundled loader and C
library; the start page and then the hosted page are read from the screen.
The root has bubblewrap, as a desktop has: the web process is confined by
the host's bwrap, which the bundle's vg-bwrap runs with the host's own
libraries.

Runs as root (it unpacks the root and enters it); the root is made with debootstrap on the first run and
cached as a tarball. Uses the compiled-in port 21410."""
import os
import re
import unittest

from appimage_build import HOSTED_PORT, build_appimage
from appimage_world import root_with_appimage, work_directory
from debian_root import ROOT_PACKAGES
from hosted import HostedApp
from procfs import descendants, read_proc
from test_appimage_debian import HOSTED_PAGE, hosted_page_on_screen, start_page_on_screen
from waiting import wait_for
from webdriver import program_window
from x11 import request_close

VERSION = "1.0.18"
INSIDE = f"/home/user/Applications/Vantaglide-{VERSION}-x86_64.AppImage"
WORK_DIR = "/home/user/Documents"


def mapped_files(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {line.split()[-1] for line in f if len(line.split()) >= 6}


class AppImageOnOlderCLibraryTest(unittest.TestCase):
    def setUp(self):
        self.work, self.log = work_directory(self, "appimage-bullseye")
        self.root = root_with_appimage(self, self.work, self.log, build_appimage(VERSION, self.log), INSIDE,
                                       WORK_DIR, suite="bullseye", extra_packages=ROOT_PACKAGES["bullseye"],
                                       own_root=True)

    def test_runs_on_glibc_2_31_through_the_bundled_c_library(self):
        libc = os.path.realpath(self.root.path("/lib/x86_64-linux-gnu/libc.so.6"))
        self.assertEqual(os.path.basename(libc), "libc-2.31.so")

        hosted = HostedApp(port=HOSTED_PORT, pages={"/": HOSTED_PAGE}, delay=300)
        hosted.start()
        self.addCleanup(hosted.stop)
        output_path = os.path.join(self.work, "program.log")
        with open(output_path, "w") as output:
            process = self.root.start([INSIDE], WORK_DIR, self.root.user_environment(), output)

        def context():
            with open(output_path) as f:
                return f.read()[-3000:]

        window = program_window(process.pid, timeout=120)
        self.assertTrue(window, f"no window\n{context()}")
        wait_for(lambda: start_page_on_screen(window), 120, "the start page on screen", interval=0.25)

        # The program and the engine's helpers use the bundled loader and C
        # library (paths as the mount's namespace shows them).
        def helpers():
            return [pid for pid in descendants(process.pid)
                    if re.match(r"WebKit(WebProc|NetworkPr)", (read_proc(pid, "comm") or "").strip())]
        found = wait_for(lambda: len(helpers()) >= 2 and helpers(), 60, lambda: self.root.describe_processes())
        pages = [pid for pid in found if (read_proc(pid, "comm") or "").startswith("WebKitWebProc")]
        self.assertTrue(pages, found)
        for page in pages:
            self.assertNotEqual(os.readlink(f"/proc/{page}/ns/mnt"), os.readlink(f"/proc/{process.pid}/ns/mnt"),
                                f"the web process is not confined\n{context()}")
        self.assertNotIn("without a sandbox", context())
        helpers = found
        for pid in [process.pid, *helpers]:
            files = mapped_files(pid)
            for name in ("libc.so.6", "ld-linux-x86-64.so.2"):
                self.assertTrue(any(f.endswith(f"/usr/lib/compat/{name}") for f in files), (pid, name, files))
            self.assertFalse(any(f.endswith("/libc-2.31.so") for f in files), (pid, files))

        hosted.release()
        wait_for(lambda: hosted_page_on_screen(window), 120, "the hosted page filling the window",
                 interval=0.25)
        request_close(window)
        self.assertEqual(process.wait(timeout=60), 0, context())
        wait_for(lambda: not self.root.processes(), 30,
                 lambda: f"every process in the root ending: {self.root.describe_processes()}")


if __name__ == "__main__":
    unittest.main()
