"""An update whose new version cannot start does not strand the user: the
old process waits for the new one's start report with its window hidden,
and when none comes it puts an AppImage's old file back, ends the new
process, shows its window again, keeps running and prints one line. The real
program under Xvfb, a TLS release server on 127.0.0.1, packages signed by
minisign at test time."""

import os
import stat
import subprocess
import sys
import time
import unittest

from hosted import HostedApp
from procfs import processes_with_argument
from screen import capture_window, near
from test_update_support import (PACKAGE_PATH, UpdateWorld, entries, install_old_appimage, program_with_kind, read,
                                 relaunch_script, tar_gz, wait_for)
from webdriver import program_window

OLD_APPIMAGE = b"\x7fELF the installed version\n" + bytes(range(256)) * 64
ARGS = ["--one", "two words"]
BOUND_S = 45  # the program's wait for the start report
# After the bound: ending the new version, putting the old file back and
# printing, on a busy machine.
AFTER_BOUND_S = 20
HOSTED_PORT = 21070  # compiled into the update test build
HOSTED_COLOUR = (46, 139, 87)
HOSTED_PAGE = ("<!DOCTYPE html><html><head><title>Hosted</title></head>"
               "<body style='margin:0;background:rgb%s;height:100vh'></body></html>" % (HOSTED_COLOUR,))


def map_state(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True,
                          timeout=15).stdout
    return next(line.split(":", 1)[1].strip() for line in info.splitlines() if "Map State:" in line)


class StartCheckTest(unittest.TestCase):
    def setUp(self):
        self.world = UpdateWorld()
        self.addCleanup(self.world.close)
        self.report = self.world.path("relaunch.json")
        # The hosted page fills the window with one colour that a person would see.
        self.hosted = HostedApp(port=HOSTED_PORT, pages={"/": HOSTED_PAGE}).start()
        self.addCleanup(self.hosted.stop)

    def assert_window_shown(self, pid):
        """The window as the display server has it: mapped, viewable, drawn."""
        window = program_window(pid, timeout=30)
        self.assertTrue(window, "the old process shows no window")
        self.assertEqual(map_state(window), "IsViewable")
        shown = lambda: capture_window(window).share(near(HOSTED_COLOUR)) >= 0.9 or None
        self.assertTrue(wait_for(shown, 30, "the hosted page on screen in the old window"))
        return window

    def new_processes(self):
        return [p for p in processes_with_argument(self.world.marker) if p != self.world.process.pid]

    def appimage_update(self, behaviour, old_mode, archive):
        """Updates an AppImage copy to a new version that behaves as told;
        returns the installed file's path."""
        program = program_with_kind(self.world.root, "APP")
        appimage = install_old_appimage(self.world, self.world.path("apps"), OLD_APPIMAGE)
        os.chmod(appimage, old_mode)
        new_version = relaunch_script(self.report) + b"VG-RELAUNCH-BEHAVIOUR:" + behaviour.encode() + b"\n"
        package = tar_gz([("out/App.AppImage", new_version, 0o755)]) if archive else new_version
        self.world.offer(package, "appimage")
        self.world.launch(program, ARGS)
        return appimage

    def assert_rolled_back(self, appimage, old_mode, reason):
        lines = self.world.wait_for_updater_line(timeout=BOUND_S + 90)
        self.assertEqual(lines, [f"updater: version 999.0.0 did not start ({reason}); "
                                 "the previous version is back in place"])
        # The old file, byte for byte, with its mode; no private directory left.
        self.assertEqual(read(appimage), OLD_APPIMAGE)
        self.assertEqual(stat.S_IMODE(os.stat(appimage).st_mode), old_mode)
        self.assertEqual(entries(self.world.path("apps")), ["Vantaglide.AppImage"])
        self.assertEqual(entries(self.world.tmpdir), [])
        # The new version did run (it wrote its report) and is gone.
        self.assertTrue(os.path.exists(self.report), "the new version never ran")
        wait_for(lambda: not self.new_processes(), 15, "the new version's end")
        # The old process runs on, its window back on screen.
        self.assertIsNone(self.world.process.poll())
        self.assert_window_shown(self.world.process.pid)
        self.assertEqual(self.world.close_program(), 0)
        self.assertEqual(len(self.world.updater_lines()), 1)

    def test_a_new_version_that_exits_with_an_error_is_rolled_back(self):
        appimage = self.appimage_update("exit-1", 0o750, archive=False)
        self.assert_rolled_back(appimage, 0o750, "it exited with status 1")

    def test_a_new_version_that_crashes_is_rolled_back_with_the_old_mode(self):
        # The archive's entry mode differs from the old file's: the old mode comes back.
        appimage = self.appimage_update("segv", 0o700, archive=True)
        self.assert_rolled_back(appimage, 0o700, "it was ended by signal 11 (SIGSEGV)")

    def test_a_new_version_that_never_reports_is_ended_and_rolled_back(self):
        appimage = self.appimage_update("silent", 0o755, archive=False)
        # While the new version runs unreported, the old window is hidden.
        wait_for(lambda: os.path.exists(self.report), 120, "the new version's start")
        running = time.monotonic()
        self.assertEqual(len(self.new_processes()), 1)
        wait_for(lambda: program_window(self.world.process.pid, timeout=1) is None, 30, "the old window hidden")
        self.assertEqual(self.world.updater_lines(), [])
        self.world.wait_for_updater_line(timeout=BOUND_S + 90)
        printed = time.monotonic()
        # The wait itself, not only the line that names it: the package was
        # fetched before the new version started, and the new version was
        # seen running after it started.
        fetched = self.world.requests_for(PACKAGE_PATH)[0]["at"]
        print(f"\nthe line came {printed - fetched:.1f} s after the package was fetched, "
              f"{printed - running:.1f} s after the new version was seen running", file=sys.stderr)
        self.assertGreaterEqual(printed - fetched, BOUND_S)
        self.assertLessEqual(printed - running, BOUND_S + AFTER_BOUND_S)
        self.assert_rolled_back(appimage, 0o755, f"it did not report its start within {BOUND_S} s")

    def test_a_package_copy_whose_new_version_cannot_start_keeps_running(self):
        self.world.use_standins(("pkexec", "dpkg"), {"PKEXEC": "ok"})
        program = program_with_kind(self.world.root, "DEB")
        # dpkg puts the new version in place of the program: one that fails at start.
        broken = self.world.path("broken-new-version")
        with open(broken, "w") as f:
            f.write("#!/bin/sh\necho new version started >> \"$0.ran\"\nexit 1\n")
        os.chmod(broken, 0o755)
        self.world.env["VG_STANDIN_INSTALL_FROM"] = broken
        self.world.env["VG_STANDIN_INSTALL_TO"] = program
        debian = b"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n" + b"\0" * 512
        self.world.offer(debian, "deb")
        self.world.launch(program, ARGS)

        lines = self.world.wait_for_updater_line(timeout=BOUND_S + 90)
        self.assertEqual(lines, ["updater: version 999.0.0 did not start (it exited with status 1); "
                                 "this copy keeps running"])
        self.assertTrue(os.path.exists(program + ".ran"), "the new version was not started")
        self.assertEqual(read(program), read(broken), "the installed package stays as the package tool left it")
        self.assertIsNone(self.world.process.poll())
        self.assert_window_shown(self.world.process.pid)
        self.assertEqual(self.world.close_program(), 0)
        self.assertEqual(len(self.world.updater_lines()), 1)


if __name__ == "__main__":
    unittest.main()
